#pragma once

#include "agent/agent_artifact_format.h"
#include "agent/agent_store.h"
#include "agent/agent_task.h"
#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace talvane {

/// The files behind the result actions of an agent task: what an export is
/// made from and offered as, where it is written and under which name it is
/// proposed, and the readable copies handed to the file manager. Exports go
/// to "exports" in the task's result folder, named by their content; copies
/// go to a fresh "shared/file-…" folder beside the file they copy. Neither is
/// ever removed here: they go with the task's folder. GUI thread only.

/// The text a result is made from: the task's answer as Markdown when there is
/// no artifact, else what `AgentStore::artifactSource` reads for it (and
/// throws).
[[nodiscard]] AgentStore::ArtifactSource agentResultSource(const AgentStore &store,
                                                           const AgentTask &task,
                                                           const std::optional<Json> &artifact);

/// The formats a source can be exported as: CSV and Excel for a table,
/// Markdown, PDF and Word otherwise.
[[nodiscard]] QList<AgentArtifactFormat> agentExportFormats(bool table);

/// The file name proposed for an export: the artifact's "name" (the product
/// name "Talvane" without an artifact, or when the record has no text name)
/// without the part from its last dot on, unless that dot is its first
/// character, followed by "." and the format's extension.
[[nodiscard]] QString agentExportName(const std::optional<Json> &artifact, AgentArtifactFormat format);

/// Writes `bytes` as "<32 lower-case hex digits of their SHA-256>.<extension>"
/// into the task's "exports" folder (created with its parents), replacing a
/// file of that name, and answers its path: equal exports share one file.
/// Throws FormatError "Artifact path" for a task id that names no folder and
/// FormatError "Export write failed" when the folder or file cannot be written.
[[nodiscard]] QString writeAgentExport(const AgentStore &store, const AgentTask &task,
                                       AgentArtifactFormat format, const QByteArray &bytes);

/// Copies `file` under `name` into a new folder "shared/file-…" beside it and
/// answers the copy's path. The name loses every control character (U+0000 to
/// U+001F) and every / \ < > : " | ? *, and is trimmed. Throws FormatError
/// "Artifact name" when nothing usable is left ("", "." or ".."),
/// AttachmentException "i18n.attachment_unavailable" when `file` is gone, and
/// FormatError "Artifact copy failed" when the copy cannot be made (its new
/// folder is removed again).
[[nodiscard]] QString namedAgentFile(const QString &file, const QString &name);

} // namespace talvane
