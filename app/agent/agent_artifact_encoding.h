#pragma once

#include "agent/agent_artifact_format.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <QCoro/QCoroTask>

namespace talvane {

/// The rows of a CSV text, each a list of field texts. Rows may differ in
/// length; every row has at least one field.
using AgentCsvRows = QList<QStringList>;

/// Turns the agent's text (Markdown for markdown, pdf and word; CSV for csv and
/// excel) into the bytes of a result file in `format`.
///
/// Event loop only. Refuses with FormatError "Artifact content" when the
/// content is blank, longer than 120,000 bytes in UTF-8, or holds a code point
/// that XML 1.0 does not allow (a lone surrogate included). Markdown is the
/// content's UTF-8 exactly as given; CSV is `safeAgentCsv`'s text in UTF-8;
/// both are made on the event loop. PDF, Word and Excel are built in a worker
/// thread of their own on copies of the inputs, so a large document never
/// blocks the event loop; their format errors ("Document table size",
/// "Spreadsheet size", "Spreadsheet cell too tall; split into rows",
/// "PDF table size" and the CSV errors) arrive unchanged. A PDF needs the
/// application's font, read once per process (a failed read fails every later
/// PDF too) and a QGuiApplication; without either it fails with Error.
[[nodiscard]] QCoro::Task<QByteArray> encodeAgentArtifact(AgentArtifactFormat format, QString content);

/// Reads a CSV text strictly: fields separated by commas, rows by LF, CR or
/// CR LF, fields optionally in double quotes with "" for a quote inside; no
/// field is trimmed and a final line break adds no row. Throws FormatError
/// "CSV quote" (a quote inside an unquoted field or right after a closing
/// quote), "CSV trailing text" (anything but a comma or line break after a
/// closing quote) or "CSV unclosed quote".
[[nodiscard]] AgentCsvRows parseAgentCsv(QStringView text);

/// The CSV text read by `parseAgentCsv`, written back safe to open in a
/// spreadsheet: a field that starts, after leading white space, with "=", "+",
/// "-" or "@", or that starts with a tab, gets an apostrophe in front (its
/// white space kept); every field is quoted, rows are joined by CR LF and no
/// line break ends the text. Throws as `parseAgentCsv` does.
[[nodiscard]] QString safeAgentCsv(QStringView text);

} // namespace talvane
