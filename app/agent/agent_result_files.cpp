/*
 * Supplies the content, formats and file names for exporting an agent's result, and writes the
 * files. Exports are stored under a name derived from their bytes; namedAgentFile then makes a
 * copy of a stored file that carries a readable name, in a folder of its own. Failures are thrown,
 * so a returned path means the file was written.
 */
#include "agent/agent_result_files.h"

#include "core/attachment_store.h"
#include "core/errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

std::optional<QString> artifactName(const std::optional<Json> &artifact)
{
    if (!artifact || !artifact->is_object())
        return std::nullopt;
    const auto name = artifact->find("name");
    if (name == artifact->end() || !name->is_string())
        return std::nullopt;
    return QString::fromStdString(name->get<std::string>());
}

bool forbiddenInName(QChar c)
{
    return c.unicode() < 0x20 || u"/\\<>:\"|?*"_s.contains(c);
}

} // namespace

AgentStore::ArtifactSource agentResultSource(const AgentStore &store, const AgentTask &task,
                                             const std::optional<Json> &artifact)
{
    if (!artifact)
        return {task.answer, false};
    return store.artifactSource(task, *artifact);
}

QList<AgentArtifactFormat> agentExportFormats(bool table)
{
    if (table)
        return {AgentArtifactFormat::csv, AgentArtifactFormat::excel};
    return {AgentArtifactFormat::markdown, AgentArtifactFormat::pdf, AgentArtifactFormat::word};
}

QString agentExportName(const std::optional<Json> &artifact, AgentArtifactFormat format)
{
    QString name = artifactName(artifact).value_or(u"Talvane"_s);
    // Only the last extension is replaced: "report.v2.csv" exported as PDF becomes
    // "report.v2.pdf". A dot in first place is part of the name and stays.
    if (const qsizetype dot = name.lastIndexOf(u'.'); dot > 0)
        name.truncate(dot);
    return name + u'.' + format.extension();
}

QString writeAgentExport(const AgentStore &store, const AgentTask &task, AgentArtifactFormat format,
                         const QByteArray &bytes)
{
    // The folder of any result file of the task is the task's folder.
    const QString anyResult = store.artifactFile(task, Json{{"file", "report.md"}});
    const QString folder = QFileInfo(anyResult).path() + u"/exports"_s;
    if (!QDir().mkpath(folder))
        throw FormatError(u"Export write failed"_s);
    // The first 32 hex digits of the hash name the file, so exporting the same bytes in the same
    // format again reuses one path instead of piling up files.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
    const QString path = folder + u'/' + digest + u'.' + format.extension();
    // The data goes to a temporary file that takes the final name only on commit, so a failed
    // write leaves an earlier export intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FormatError(u"Export write failed"_s);
    return path;
}

QString namedAgentFile(const QString &file, const QString &name)
{
    QString cleaned;
    cleaned.reserve(name.size());
    for (const QChar c : name) {
        // Forbidden characters are dropped, not replaced: "a/b:c.csv" becomes "abc.csv". With the
        // separators gone, the name cannot lead out of the folder.
        if (!forbiddenInName(c))
            cleaned.append(c);
    }
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty() || cleaned == u"." || cleaned == u"..")
        throw FormatError(u"Artifact name"_s);
    const QFileInfo source(file);
    if (!source.isFile())
        throw AttachmentException(u"i18n.attachment_unavailable"_s);

    const QString shared = source.path() + u"/shared"_s;
    if (!QDir().mkpath(shared))
        throw FormatError(u"Artifact copy failed"_s);
    // A new folder for each copy lets equal names coexist; QFile::copy refuses to overwrite an
    // existing file.
    QTemporaryDir folder(shared + u"/file-XXXXXX"_s);
    if (!folder.isValid())
        throw FormatError(u"Artifact copy failed"_s);
    const QString copy = folder.filePath(cleaned);
    if (!QFile::copy(source.filePath(), copy))
        throw FormatError(u"Artifact copy failed"_s); // the folder removes itself
    // Only now does the folder outlive this call; nothing here deletes it later.
    folder.setAutoRemove(false);
    return copy;
}

} // namespace talvane
