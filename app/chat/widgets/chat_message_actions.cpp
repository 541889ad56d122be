/*
 * Carries out what the message list asks for by signal: copying a message, opening a link, and
 * showing a knowledge excerpt or an attachment. Copying and link opening are coroutines that wait
 * for the user or the system, so either the list or this object may be gone when they go on; they
 * check both before they touch a member or show a notice. The two pages are built and pushed at
 * once onto the navigator found from the list, and nothing happens when there is none.
 */
#include "chat/widgets/chat_message_actions.h"

#include "chat/chat_link.h"
#include "chat/widgets/chat_attachment_preview.h"
#include "chat/widgets/chat_message_list.h"
#include "core/binary_messenger.h"
#include "core/knowledge_source.h"
#include "ui/app_alert.h"
#include "ui/app_modal_popup.h"
#include "ui/app_navigator.h"
#include "ui/app_notice.h"
#include "ui/desktop_open.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_nav_button.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace talvane {

namespace {

/// The copy sheet: an alert with the two formats and cancel.
QWidget *copySheet()
{
    // Each format travels as an int and cancel as an invalid QVariant, so copyBubble() can tell
    // them apart with isValid() even if a format has the value 0.
    const QList<AlertAction> actions{
        {QStringLiteral("i18n.copy_markdown_source"), int(MessageCopyFormat::markdown)},
        {QStringLiteral("i18n.copy_formatted_text"), int(MessageCopyFormat::formatted)},
        {QStringLiteral("i18n.cancel"), QVariant()}};
    auto *sheet = new IosAlert(QStringLiteral("i18n.copy_message"), QString(), actions);
    sheet->setObjectName(QStringLiteral("copySheet"));
    const QList<QWidget *> buttons = sheet->buttons();
    // This counts on buttons() giving the buttons in the order of the actions and no more of them
    // than there are actions.
    for (qsizetype i = 0; i < buttons.size(); ++i)
        buttons.at(i)->setObjectName(actions.at(i).labelKey);
    return sheet;
}

QIcon backIcon()
{
    QPixmap pixmap(46, 46);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF{QPointF(28, 8), QPointF(14, 23), QPointF(28, 38)});
    return QIcon(pixmap);
}

/// The page of one knowledge excerpt.
QWidget *knowledgePage(const KnowledgeSource &source)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("knowledgeSourcePage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The navigator is looked up when the button is pressed, because the page is not yet in one
    // while it is being built.
    auto *back = new IosNavButton(backIcon(), [page] {
        if (AppNavigator *navigator = AppNavigator::of(page))
            navigator->pop();
    });
    layout->addWidget(
        iosAppBar(source.name + QStringLiteral(" \u00b7 ") + source.label(), {}, nullptr, back));
    auto *text = new QPlainTextEdit(source.text);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette palette = text->palette();
    palette.setColor(QPalette::Base, IosColors::current().background());
    palette.setColor(QPalette::Text, IosColors::current().label());
    text->setPalette(palette);
    text->document()->setDocumentMargin(16);
    layout->addWidget(text, 1);
    return page;
}

} // namespace

ChatMessageActions::ChatMessageActions(ChatMessageList *list)
    : QObject(list), m_list(list), m_messenger(&BinaryMessenger::host())
{
    m_openUrl = [](QUrl url) { return openWithDesktop(std::move(url)); };
    // The lambda drops the returned task. A QCoro task starts at once and runs on without its
    // handle, so the copy still completes.
    connect(list, &ChatMessageList::copyRequested, this,
            [this](const QString &text, bool isMarkdown) { copyBubble(text, isMarkdown); });
    connect(list, &ChatMessageList::linkActivated, this,
            [this](const QString &href) { openMarkdownLink(href); });
    connect(list, &ChatMessageList::knowledgeSourceActivated, this,
            &ChatMessageActions::openKnowledgeSource);
    connect(list, &ChatMessageList::attachmentActivated, this, &ChatMessageActions::openAttachment);
}

void ChatMessageActions::setClipboard(BinaryMessenger *messenger, PlainClipboardWriter writePlain)
{
    // A null messenger brings back the host's. The messenger is not owned, so a given one has to
    // outlive the copies made through it.
    m_messenger = messenger ? messenger : &BinaryMessenger::host();
    m_writePlain = std::move(writePlain);
}

QCoro::Task<> ChatMessageActions::copyBubble(QString text, bool isMarkdown)
{
    // The coroutine's frame can outlive this object. After each wait `self` is tested first, as
    // m_list is itself a member and may be read only while the object exists.
    QPointer<ChatMessageActions> self(this);
    if (!m_list)
        co_return;
    QWidget *context = m_list;
    QWidget *sheet = copySheet();
    const QVariant chosen = co_await showAppModalPopup(context, sheet);
    if (!self || !m_list || !chosen.isValid())
        co_return;
    const auto format = MessageCopyFormat(chosen.toInt());
    bool copied = true;
    try {
        BinaryMessenger &messenger = *m_messenger;
        // The writer is copied rather than moved out of the member, so the next copy still has it,
        // and this one keeps its own while it waits.
        PlainClipboardWriter writePlain = m_writePlain;
        co_await copyMessage(text, format, isMarkdown, messenger, std::move(writePlain));
    } catch (const std::exception &error) {
        // When a signal started the copy nobody holds the task, so an exception let out here would
        // reach no one. It becomes a log line and the notice of failure below.
        qWarning("Copying a message failed: %s", error.what());
        copied = false;
    }
    if (!self || !m_list)
        co_return;
    showAppNotice(m_list,
                  copied ? QStringLiteral("i18n.copied") : QStringLiteral("i18n.could_not_copy"));
}

QCoro::Task<> ChatMessageActions::openMarkdownLink(QString href)
{
    QPointer<ChatMessageActions> self(this);
    // A link that is refused and one that the opener fails on both end at the notice below. After
    // a success the coroutine returns without touching a member.
    if (const std::optional<QUrl> url = openableLink(href)) {
        const bool opened = co_await m_openUrl(*url);
        if (opened)
            co_return;
    }
    if (self && m_list)
        showAppNotice(m_list, QStringLiteral("i18n.unable_to_open_this_link"));
}

void ChatMessageActions::openKnowledgeSource(const KnowledgeSource &source)
{
    // Looked up before the page is built, so that no page is left without an owner when there is
    // nowhere to push it.
    AppNavigator *navigator = m_list ? AppNavigator::of(m_list) : nullptr;
    if (!navigator)
        return;
    QWidget *page = appPageRoute(knowledgePage(source));
    navigator->push(page);
}

void ChatMessageActions::openAttachment(const ChatAttachment &attachment)
{
    AppNavigator *navigator = m_list ? AppNavigator::of(m_list) : nullptr;
    if (!navigator)
        return;
    QWidget *page = appPageRoute(new ChatAttachmentPreview(attachment));
    navigator->push(page);
}

} // namespace talvane
