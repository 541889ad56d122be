/*
 * Checks a text once, then either encodes it directly or hands a builder to a worker thread and
 * awaits the bytes. The content check runs before the format is looked at, so the builders see
 * only text that passed it. PDF alone takes an extra step, waiting for a shared font load whose
 * family name the job then captures. An exception thrown in a worker travels back as a value and
 * is rethrown in the awaiting coroutine. CSV output is written from parsed rows, so malformed CSV
 * throws before any text is produced.
 */
#include "agent/agent_artifact_encoding.h"

#include "agent/agent_document.h"
#include "core/errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFuture>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// Counted in UTF-8 bytes, not in QChars: 40,000 characters of three bytes each just fit, and one
// more is refused.
constexpr qsizetype kMaxContentBytes = 120'000;

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

/// Blank, too long in UTF-8, or holding a code point XML 1.0 does not allow
/// (a lone surrogate counts as a code point of its own value).
bool isAcceptableContent(QStringView content)
{
    if (content.trimmed().isEmpty())
        return false;
    qsizetype bytes = 0;
    const qsizetype n = content.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = content[i].unicode();
        char32_t code = unit;
        // A proper pair is joined and both units are consumed; any other surrogate keeps its
        // value, which falls in the gap isXmlChar leaves between 0xD7FF and 0xE000.
        if (QChar::isHighSurrogate(unit) && i + 1 < n
            && QChar::isLowSurrogate(content[i + 1].unicode())) {
            code = QChar::surrogateToUcs4(unit, content[i + 1].unicode());
            ++i;
        }
        if (!isXmlChar(code))
            return false;
        bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes > kMaxContentBytes)
            return false;
    }
    return true;
}

/// The worker's dispatch: only the formats built off the event loop.
QByteArray buildDocument(AgentArtifactFormat format, const QString &content, const QString &family)
{
    switch (format) {
    case AgentArtifactFormat::pdf:
        return artifact_detail::_pdf(content, family);
    case AgentArtifactFormat::word:
        return artifact_detail::_docx(content);
    case AgentArtifactFormat::excel:
        return artifact_detail::_xlsx(content);
    case AgentArtifactFormat::markdown:
    case AgentArtifactFormat::csv:
        // encodeAgentArtifact answers these two itself, before it creates a job.
        break;
    }
    throw FormatError(u"Artifact format"_s);
}

/// The PDF font registered with the font database, or why it is not.
struct PdfFont
{
    // Exactly one of the two strings is non-empty, so testing `error` is enough to know whether
    // `family` can be used.
    QString family;
    QString error;
};

PdfFont loadPdfFont()
{
    const QString path = QString::fromLatin1(artifact_detail::kPdfFontPath);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, u"PDF font missing: "_s + path};
    const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
    // A rejected font gives id -1, which has no families; value(0) then yields an empty string
    // instead of reading past the list, so one check covers both failures.
    const QString family = QFontDatabase::applicationFontFamilies(id).value(0);
    if (family.isEmpty())
        return {{}, u"PDF font unreadable: "_s + path};
    return {family, {}};
}

/// The process-wide font slot: the first PDF starts the load in a worker and
/// every later one awaits the same result, a failure included.
QFuture<PdfFont> pdfFont()
{
    // A local static is initialised once even when callers race, and copies of a QFuture share one
    // result.
    static const QFuture<PdfFont> slot = QtConcurrent::run(loadPdfFont);
    return slot;
}

struct WorkerResult
{
    QByteArray bytes;
    std::exception_ptr error;
};

} // namespace

QCoro::Task<QByteArray> artifact_detail::_inWorker(std::function<QByteArray()> job)
{
    // The exception is caught and carried as plain data, so the caller gets it back with its
    // original type.
    QFuture<WorkerResult> future = QtConcurrent::run([job = std::move(job)] {
        WorkerResult result;
        try {
            result.bytes = job();
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    WorkerResult result = co_await future;
    if (result.error)
        std::rethrow_exception(result.error);
    co_return result.bytes;
}

// The content is taken by value so that the coroutine owns it across suspensions. Exceptions are
// kept in the task and surface when it is awaited.
QCoro::Task<QByteArray> encodeAgentArtifact(AgentArtifactFormat format, QString content)
{
    if (!isAcceptableContent(content))
        throw FormatError(u"Artifact content"_s);
    switch (format) {
    case AgentArtifactFormat::markdown:
        co_return content.toUtf8();
    case AgentArtifactFormat::csv:
        co_return safeAgentCsv(content).toUtf8();
    case AgentArtifactFormat::pdf:
    case AgentArtifactFormat::word:
    case AgentArtifactFormat::excel:
        break;
    }
    QString family;
    if (format == AgentArtifactFormat::pdf) {
        // Must come before pdfFont(): the load uses QFontDatabase, which needs a GUI application,
        // and its outcome is kept for the life of the process.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            throw Error(u"PDF needs a graphical application"_s);
        QFuture<PdfFont> pending = pdfFont();
        const PdfFont font = co_await pending;
        if (!font.error.isEmpty())
            throw Error(font.error);
        family = font.family;
    }
    // Everything named: GCC 12 may destroy the temporaries of a co_await
    // expression twice.
    std::function<QByteArray()> job = [format, content, family] {
        // Runs on another thread, hence the captures by value; `family` is empty for Word and
        // Excel, whose builders do not take it.
        return buildDocument(format, content, family);
    };
    QCoro::Task<QByteArray> building = artifact_detail::_inWorker(std::move(job));
    QByteArray bytes = co_await std::move(building);
    co_return bytes;
}

AgentCsvRows parseAgentCsv(QStringView text)
{
    AgentCsvRows rows;
    QStringList row;
    QString field;
    bool inQuotes = false;
    // True only for the character right after a closing quote, or at the end of the text; it tells
    // an empty quoted field from no field at all.
    bool justClosed = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < n && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                    justClosed = true;
                }
            } else {
                field += c;
            }
            // Skips the reset at the bottom of the loop, so a flag set by the closing quote
            // survives until the next character.
            continue;
        }
        if (c == u'"') {
            if (!field.isEmpty() || justClosed)
                throw FormatError(u"CSV quote"_s);
            inQuotes = true;
        } else if (c == u',') {
            row.append(std::exchange(field, QString()));
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            // An empty line therefore becomes a row with one empty field, not an empty row.
            row.append(std::exchange(field, QString()));
            rows.append(std::exchange(row, QStringList()));
        } else {
            if (justClosed)
                throw FormatError(u"CSV trailing text"_s);
            field += c;
        }
        justClosed = false;
    }
    if (inQuotes)
        throw FormatError(u"CSV unclosed quote"_s);
    // Keeps an unfinished last row: "a," gives two fields and a lone pair of quotes gives one
    // empty field, while a text ending in a line break leaves all three tests false.
    if (!field.isEmpty() || justClosed || !row.isEmpty()) {
        row.append(field);
        rows.append(row);
    }
    return rows;
}

QString safeAgentCsv(QStringView text)
{
    const AgentCsvRows rows = parseAgentCsv(text);
    QString out;
    out.reserve(text.size() + text.size() / 4 + 16);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            out += u"\r\n";
        const QStringList &row = rows[r];
        for (qsizetype f = 0; f < row.size(); ++f) {
            const QString &field = row[f];
            if (f > 0)
                out += u',';
            out += u'"';
            qsizetype start = 0;
            // Only finds the first visible character; the field is still written whole.
            while (start < field.size() && field[start].isSpace())
                ++start;
            const QChar first = start < field.size() ? field[start] : QChar();
            // "-5" becomes "'-5", so negative numbers are prefixed too. The tab is tested on the
            // raw field because the loop above has already skipped it.
            if (first == u'=' || first == u'+' || first == u'@' || first == u'-'
                || field.startsWith(u'\t'))
                out += u'\'';
            for (const QChar c : field) {
                if (c == u'"')
                    out += u'"';
                out += c;
            }
            out += u'"';
        }
    }
    return out;
}

} // namespace talvane
