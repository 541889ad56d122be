/*
 * Picked and dropped files take different ways into one import, which copies them into the store
 * one by one, checks the combined selection and appends it to the chat's state. Each action is a
 * coroutine, so this object may be destroyed or the state disposed at any await; after one, `self`
 * is tested before a member is touched. Picking and dropping hold the state's importing flag from
 * start to end and turn exceptions into notices, while the import itself passes them on to its
 * caller.
 */
#include "chat/chat_attachment_actions.h"

#include "chat/chat_home_state.h"
#include "chat/scoped_file_access.h"
#include "core/attachment_store.h"

#include <QPointer>

#include <exception>
#include <utility>

namespace talvane {

namespace {

const QString countLimit = QStringLiteral("i18n.attachment_count_limit");

} // namespace

ChatAttachmentActions::ChatAttachmentActions(ChatHomeState &state, AttachmentStore &files,
                                             QObject *parent)
    : QObject(parent), m_state(state), m_files(files), m_access(&ScopedFileAccess::none())
{
}

void ChatAttachmentActions::setFilePicker(FilePicker picker)
{
    m_picker = std::move(picker);
}

void ChatAttachmentActions::setCoveredTest(std::function<bool()> covered)
{
    m_covered = std::move(covered);
}

void ChatAttachmentActions::setScopedAccess(ScopedFileAccess &access)
{
    m_access = &access;
}

// Reads a member, so a coroutine that has awaited must test `self` first, as `self && mounted()`
// does.
bool ChatAttachmentActions::mounted() const
{
    return !m_state.disposed();
}

void ChatAttachmentActions::notify(const QString &key)
{
    if (mounted())
        Q_EMIT m_state.notice(key);
}

// Rethrows the stored exception to sort it by type: an AttachmentException carries the key of its
// own notice, anything else is logged and shown as a general failure.
void ChatAttachmentActions::reportFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AttachmentException &error) {
        notify(error.key());
    } catch (const std::exception &error) {
        qWarning("Attachment not added: %s", error.what());
        notify(QStringLiteral("i18n.attachment_pick_failed"));
    }
}

bool ChatAttachmentActions::canDrop() const
{
    return mounted() && m_state.attachmentsIdle() && !m_state.initialLoad()
           && !(m_covered && m_covered());
}

QCoro::Task<> ChatAttachmentActions::pickAttachment()
{
    if (!mounted() || !m_state.attachmentsIdle())
        co_return;
    // The composer gives up the focus even when the limit then keeps the picker from opening.
    Q_EMIT composerFocusRequested(false);
    if (AttachmentStore::maxAttachments - m_state.attachments().size() <= 0) {
        notify(countLimit);
        co_return;
    }
    QPointer<ChatAttachmentActions> self(this);
    m_state.setImporting(true);
    // Kept until after the try block, so that the test for a vanished object or disposed state
    // comes before any notice, and the importing flag is reset on success and failure alike.
    std::exception_ptr failure;
    try {
        QStringList files;
        if (m_picker) {
            QCoro::Task<QStringList> picking = m_picker();
            files = co_await std::move(picking);
        }
        if (self && mounted()) {
            QCoro::Task<> importing = importAttachments(files);
            co_await std::move(importing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !mounted())
        co_return;
    if (failure)
        reportFailure(failure);
    m_state.setImporting(false);
}

QCoro::Task<> ChatAttachmentActions::dropAttachments(QList<DroppedChatItem> items)
{
    if (!canDrop())
        co_return;
    QPointer<ChatAttachmentActions> self(this);
    m_state.setImporting(true);
    std::exception_ptr failure;
    try {
        // Refuses the whole drop before any item is processed: with a limit of nine, eight
        // attachments and two dropped items make ten. The import counts again, as the list may
        // have changed by then.
        if (m_state.attachments().size() + items.size() > AttachmentStore::maxAttachments)
            throw AttachmentException(countLimit);
        // A coroutine lambda's captures live in the closure, not in the coroutine's frame, so the
        // closure has to exist until the import it started has finished.
        const DroppedChatImporter importer = [self](QList<DroppedChatItem> dropped) -> QCoro::Task<> {
            QStringList paths;
            for (const DroppedChatItem &item : dropped)
                paths.append(item.path);
            if (!self)
                co_return;
            QCoro::Task<> importing = self->importAttachments(paths);
            co_await std::move(importing);
        };
        QCoro::Task<> importing = importDroppedChatFiles(items, importer, *m_access);
        co_await std::move(importing);
        if (self && mounted())
            Q_EMIT composerFocusRequested(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !mounted())
        co_return;
    if (failure)
        reportFailure(failure);
    m_state.setImporting(false);
}

QCoro::Task<> ChatAttachmentActions::importAttachments(QStringList paths, bool imageOnly)
{
    if (paths.isEmpty())
        co_return;
    QPointer<ChatAttachmentActions> self(this);
    // The store outlives this object; the copies are deleted even when it is gone.
    AttachmentStore &files = m_files;
    QList<ChatAttachment> imported;
    std::exception_ptr failure;
    try {
        if (m_state.attachments().size() + paths.size() > AttachmentStore::maxAttachments)
            throw AttachmentException(countLimit);
        for (const QString &path : paths) {
            // Awaited one at a time, so `imported` lists just the finished copies when a later
            // file fails, and those are the ones deleted below.
            QCoro::Task<ChatAttachment> importing = files.importFile(path, path.section(u'/', -1),
                                                                     imageOnly);
            imported.append(co_await std::move(importing));
        }
        if (self && mounted()) {
            // Checked against the list as it is now, after the awaits above, and before anything
            // is added.
            AttachmentStore::validateSelection(m_state.attachments() + imported);
            // Emptying `imported` before the append hands the files over to the state; from here
            // on the deletion below finds nothing to delete, whatever becomes of the saving.
            const QList<ChatAttachment> added = std::exchange(imported, {});
            QCoro::Task<bool> saving = m_state.appendAttachments(added);
            co_await std::move(saving);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs on success too, then with an empty list. Copies are left in it after a failure or when
    // the chat went away during the import. An error in deleting does not replace an earlier
    // failure.
    try {
        files.deleteFiles(imported);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ChatAttachmentActions::removeAttachment(ChatAttachment attachment)
{
    QPointer<ChatAttachmentActions> self(this);
    // Taken before the await, since the file is deleted afterwards even if this object is gone by
    // then; only the notice needs `self`.
    AttachmentStore &files = m_files;
    QCoro::Task<bool> saving = m_state.removeAttachment(attachment);
    if (!co_await std::move(saving))
        co_return;
    try {
        files.deleteFiles({attachment});
    } catch (const std::exception &error) {
        qWarning("Attachment file not deleted: %s", error.what());
        if (self)
            notify(QStringLiteral("i18n.attachment_cleanup_pending"));
    }
}

} // namespace talvane
