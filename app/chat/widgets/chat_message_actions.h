#pragma once

#include "chat/message_copy.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>

namespace talvane {

class BinaryMessenger;
class ChatMessageList;
struct ChatAttachment;
struct KnowledgeSource;

/// What the chat does when a message's controls are used: the copy sheet
/// (copy as Markdown source or as formatted text, through the launcher's
/// clipboard channel), opening a reply's links and web sources in the
/// external browser (http and https only), the page of a knowledge
/// excerpt and the preview of an attachment. Serves one message list and
/// reports through floating notices over it. GUI thread only.
class ChatMessageActions final : public QObject
{
    Q_OBJECT

public:
    /// Opens an address outside the application; false when the platform failed.
    using UrlOpener = std::function<QCoro::Task<bool>(QUrl url)>;

    explicit ChatMessageActions(ChatMessageList *list);

    /// Replaces the system browser (tests).
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    /// Replaces the host's messenger and the plain clipboard (tests).
    void setClipboard(BinaryMessenger *messenger, PlainClipboardWriter writePlain);

    /// Shows the copy sheet for a message's text and copies in the format
    /// chosen; `isMarkdown` for replies. Completes when done.
    QCoro::Task<> copyBubble(QString text, bool isMarkdown);
    /// Opens an http or https link in the external browser; anything else,
    /// or a failure to open, gives the notice "i18n.unable_to_open_this_link".
    /// Completes once the browser took the link or the notice is shown.
    QCoro::Task<> openMarkdownLink(QString href);
    /// Pushes the page of a knowledge excerpt: its full text, selectable.
    void openKnowledgeSource(const KnowledgeSource &source);
    /// Pushes the full-page preview of a message's attachment.
    void openAttachment(const ChatAttachment &attachment);

private:
    QPointer<ChatMessageList> m_list;
    UrlOpener m_openUrl;
    BinaryMessenger *m_messenger = nullptr;
    PlainClipboardWriter m_writePlain;
};

} // namespace talvane
