#pragma once

#include "chat/dropped_chat_files.h"
#include "core/chat_attachment.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

namespace talvane {

class AttachmentStore;
class ChatHomeState;
class ScopedFileAccess;

/// How attachments reach the composer of the chat and leave it again: the add
/// button's file picker, files dropped on the window, the import into the
/// attachment store within the limits (at most nine per message; sizes and
/// kinds are the store's), and the remove buttons of the tiles. Every change
/// of the composer's attachments is saved to the draft at once.
///
/// An attachment belongs to the composer from the moment it is added to the
/// state's list; until then this object deletes the imported copies itself,
/// so a failed or refused import leaves no file behind.
///
/// The file picker and the test whether a page or dialog covers the chat are
/// given by the screen, so that tests need neither. Failures of the user's
/// actions become notices of the state; nothing here throws to a widget.
///
/// GUI thread only. A child of the state it serves; the attachment store and
/// the scoped access must outlive it.
class ChatAttachmentActions final : public QObject
{
    Q_OBJECT

public:
    /// Chooses files; completes with none when the user cancels.
    using FilePicker = std::function<QCoro::Task<QStringList>()>;

    ChatAttachmentActions(ChatHomeState &state, AttachmentStore &files, QObject *parent = nullptr);

    void setFilePicker(FilePicker picker);
    /// Whether a page, dialog or pop-up lies over the chat page; drops are
    /// ignored while it answers true.
    void setCoveredTest(std::function<bool()> covered);
    void setScopedAccess(ScopedFileAccess &access);

    /// Whether dropping files may start now: the first load is over, no other
    /// action of the chat runs, and nothing covers the chat page.
    [[nodiscard]] bool canDrop() const;

    /// The add button: opens the picker and imports the chosen files. With nine
    /// attachments already, only notices the limit.
    QCoro::Task<> pickAttachment();
    /// Imports dropped items (see importDroppedChatFiles) and gives the
    /// composer the focus afterwards.
    QCoro::Task<> dropAttachments(QList<DroppedChatItem> items);
    /// Removes an attachment from the composer, saves the draft and then
    /// deletes the file. When the draft cannot be saved the file stays, still
    /// referenced by the stored draft.
    QCoro::Task<> removeAttachment(ChatAttachment attachment);

    /// Imports `paths` one after another and adds them to the composer, or
    /// none of them: throws the AttachmentException of the first failure (count
    /// limit, a file refused by the store, a refused combination) after
    /// deleting the copies made so far. Each file is named by the last
    /// "/"-separated segment of its path.
    QCoro::Task<> importAttachments(QStringList paths, bool imageOnly = false);

Q_SIGNALS:
    /// The composer is to take the focus (`true`) or give it up (`false`).
    void composerFocusRequested(bool focus);

private:
    [[nodiscard]] bool mounted() const;
    void notify(const QString &key);
    /// The notice of a failed pick or drop.
    void reportFailure(std::exception_ptr failure);

    ChatHomeState &m_state;
    AttachmentStore &m_files;
    ScopedFileAccess *m_access;
    FilePicker m_picker;
    std::function<bool()> m_covered;
};

} // namespace talvane
