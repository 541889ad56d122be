/*
 * Holds the editable fields of a project and carries out saving, importing and deleting through
 * the project store. Actions that change the store pass through one runner, which refuses
 * overlapping calls, turns exceptions into an error text and signals before and after. Adding
 * knowledge saves the project first, because a document needs a project id and a new project has
 * none until then.
 */
#include "chat/project_editor_state.h"

#include "core/errors.h"
#include "i18n/i18n.h"

#include <QFile>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace talvane {

ProjectEditorState::ProjectEditorState(ChatStore &store, std::optional<ChatProject> project,
                                       QObject *parent)
    : QObject(parent), m_projects(store)
{
    if (project) {
        m_id = project->id;
        name = project->name;
        instructions = project->instructions;
        memory = project->memory;
    }
}

QString ProjectEditorState::readKnowledgeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FormatError(T(u"i18n.project_operation_failed"_s));
    QByteArray bytes;
    for (;;) {
        // An empty chunk means either the end of the file or a read error, so the error state
        // decides.
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw FormatError(T(u"i18n.project_operation_failed"_s));
            break;
        }
        // Checked before appending, so an oversized file is dropped without being read whole;
        // exactly `maxFileBytes` still passes.
        if (bytes.size() + chunk.size() > maxFileBytes)
            throw FormatError(T(u"i18n.knowledge_invalid"_s));
        bytes += chunk;
    }
    // Stateless makes a character cut off at the end of the bytes an error instead of a remainder
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // `decode` is lazy: converting to QString does the work, so the type must be spelled out for
    // `hasError` to know the result.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(T(u"i18n.knowledge_invalid"_s));
    return text;
}

bool ProjectEditorState::isMarkdownName(const QString &name)
{
    const QString lower = name.toLower();
    return lower.endsWith(u".md"_s) || lower.endsWith(u".markdown"_s);
}

void ProjectEditorState::load()
{
    if (!m_id)
        return;
    try {
        m_documents = m_projects.knowledgeDocuments(*m_id);
    } catch (const std::exception &error) {
        // A failure is only logged and the old list stays, so an import that succeeded is not
        // reported as failed because the list could not be read again.
        qWarning("Knowledge not read: %s", error.what());
        return;
    }
    Q_EMIT changed();
}

bool ProjectEditorState::save()
{
    return run([this] { saveNow(); });
}

bool ProjectEditorState::importFile(const QString &path)
{
    return run([this, path] {
        // Read before saving, so that an unreadable file leaves the stored project untouched.
        const QString text = readKnowledgeFile(path);
        saveNow();
        // Without a slash `lastIndexOf` gives -1 and the whole path is the name; "a/b.md" gives
        // "b.md".
        m_projects.addKnowledge(*m_id, path.mid(path.lastIndexOf(u'/') + 1), text);
        load();
    });
}

bool ProjectEditorState::addNote(const QString &documentName, const QString &content)
{
    return run([this, documentName, content] {
        saveNow();
        m_projects.addKnowledge(*m_id, documentName, content);
        load();
    });
}

bool ProjectEditorState::deleteProject()
{
    if (!m_id)
        return false;
    return run([this] { m_projects.deleteProject(*m_id); });
}

bool ProjectEditorState::deleteDocument(qint64 documentId)
{
    return run([this, documentId] {
        m_projects.deleteKnowledge(documentId);
        load();
    });
}

QString ProjectEditorState::documentText(qint64 documentId)
{
    try {
        return m_projects.knowledgeText(documentId);
    } catch (const std::exception &error) {
        qWarning("Knowledge text not read: %s", error.what());
        return {};
    }
}

bool ProjectEditorState::run(const std::function<void()> &action)
{
    if (m_busy)
        return false;
    // Set before the signal, so a slot that starts another action from it is turned away.
    m_busy = true;
    m_error.reset();
    Q_EMIT changed();
    bool done = false;
    try {
        action();
        done = true;
    } catch (const FormatError &error) {
        // A FormatError carries a text meant for the user; other exceptions are logged and shown
        // as a general message.
        m_error = error.message();
    } catch (const std::exception &error) {
        qWarning("Project action failed: %s", error.what());
        m_error = T(u"i18n.project_operation_failed"_s);
    }
    m_busy = false;
    Q_EMIT changed();
    return done;
}

void ProjectEditorState::saveNow()
{
    // Keeping the returned id makes later saves pass it along, and lets the callers dereference
    // `m_id` right after this.
    m_id = m_projects.saveProject(m_id, name, instructions, memory);
}

} // namespace talvane
