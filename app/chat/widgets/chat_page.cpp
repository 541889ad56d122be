/*
 * Builds the chat screen once and then renders it from the shared state: a change of the state or
 * of the preferences runs refresh(), which pushes texts, visibility and callbacks into the child
 * widgets. Input travels the other way, as calls and signals on the state, or as the page's own
 * signals when another page has to open. The jump button lies outside the layouts, so its place is
 * computed by hand when the list or the page changes geometry. The state is held by reference and
 * must outlive the page, whose destructor still uses it.
 */
#include "chat/widgets/chat_page.h"

#include "chat/chat_home_state.h"
#include "chat/chat_scroll_controller.h"
#include "chat/chat_title.h"
#include "chat/message_reveal.h"
#include "chat/widgets/chat_composer.h"
#include "chat/widgets/chat_empty_list.h"
#include "chat/widgets/chat_error_card.h"
#include "chat/widgets/chat_feature_hints.h"
#include "chat/widgets/chat_home.h"
#include "chat/widgets/chat_icons.h"
#include "chat/widgets/chat_message_actions.h"
#include "chat/widgets/chat_message_list.h"
#include "chat/widgets/chat_model_title.h"
#include "chat/widgets/chat_more_button.h"
#include "chat/widgets/chat_project_bar.h"
#include "chat/widgets/chat_return_latest_button.h"
#include "chat/widgets/chat_welcome.h"
#include "core/app_preferences.h"
#include "i18n/i18n.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/ios_nav_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace talvane {

ChatPage::ChatPage(ChatHomeState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    m_title = new ChatModelTitle;
    m_more = new ChatMoreButton;
    m_drawerButton = new IosNavButton(chatIcon(ChatIcon::menu), [this] { Q_EMIT topicsRequested(); });
    m_drawerButton->setObjectName(QStringLiteral("chat-drawer-button"));
    // The title takes what it needs; the rest of the bar stays empty up to the more button.
    auto *titleSlot = new QWidget;
    auto *titleLayout = new QHBoxLayout(titleSlot);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->addWidget(m_title);
    titleLayout->addStretch(1);
    m_bar = iosAppBar(QString(), {m_more}, &IosColors::chatChrome, m_drawerButton, titleSlot);
    m_welcome = new ChatWelcome;
    m_hints = new ChatFeatureHints;
    m_projectBar = new ChatProjectBar;
    m_list = new ChatMessageList(state);
    m_emptyList = new ChatEmptyList;
    m_actions = new ChatMessageActions(m_list);
    m_error = new ChatErrorCard;
    m_composer = new ChatComposer(state);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(m_bar);
    auto *body = new QWidget;
    body->setMaximumWidth(960);
    auto *centred = new QHBoxLayout;
    // The body is the single item of this row, so width beyond its maximum is split on both sides:
    // a page 1200 wide leaves 120 left and right.
    centred->addWidget(body);
    page->addLayout(centred, 1);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_projectBar);
    // The list, the empty list and the welcome view have the same stretch and take turns in one
    // place. refresh() keeps exactly one of them visible, so the error card and the composer stay
    // at the bottom.
    layout->addWidget(m_list, 1);
    layout->addWidget(m_emptyList, 1);
    layout->addWidget(m_welcome, 1);
    layout->addWidget(m_error);
    layout->addWidget(m_composer);
    auto *hints = new QHBoxLayout;
    hints->setContentsMargins(20, 0, 20, 8);
    hints->addWidget(m_hints);
    layout->addLayout(hints);

    // A direct child of the page in no layout, so that it can float over the list. It starts
    // hidden and appears when the scroll controller says so.
    m_jump = new ChatReturnLatestButton(this);
    m_jump->hide();
    // The list also changes size without the page: the error card and the project bar come and go.
    m_list->installEventFilter(this);
    connect(m_jump, &QAbstractButton::clicked, this,
            [this] { m_state.scrollController().scrollToLatest(true); });
    connect(&state.scrollController(), &ChatScrollController::jumpButtonVisibleChanged, this,
            [this](bool visible) {
                m_jump->setVisible(visible);
                placeJumpButton();
            });
    connect(m_error, &ChatErrorCard::activated, this, [this](ChatErrorButton::Target target) {
        if (target == ChatErrorButton::Target::retry)
            m_state.retryReply();
        else if (target == ChatErrorButton::Target::newChat)
            m_state.newTopic();
        else
            emit errorCardActivated(target);
    });
    connect(&state, &ChatHomeState::changed, this, &ChatPage::refresh);
    connect(&AppPreferences::instance(), &AppPreferences::changed, this, &ChatPage::refresh);
    auto *reveal = new MessageReveal(
        *m_list, [this](qint64 id) { return m_list->messageRow(id); },
        [this] { return double(m_list->viewport()->height()); }, {}, this);
    connect(&state, &ChatHomeState::revealRequested, reveal, [this, reveal](qint64 id) {
        // The first callback compares the state's current id with the one captured at the request,
        // so it turns false once the state names another message or none. The second reports the
        // end for that same id.
        reveal->reveal(
            id, [this, id] { return m_state.revealMessageId() == std::optional(id); },
            [this, id] { m_state.endReveal(id); });
    });
    connect(m_projectBar, &QAbstractButton::clicked, this,
            [this] { Q_EMIT m_state.projectRequested(); });
    // The connections above react to later changes only; this call brings the new widgets in line
    // with the state as it is now.
    refresh();
}

ChatPage::~ChatPage()
{
    // The children go after this body, the message list detaching from the
    // scroll controller as it goes, which may hide the jump button: what the
    // controller and the state announce then must not reach this page.
    disconnect(&m_state.scrollController(), nullptr, this, nullptr);
    disconnect(&m_state, nullptr, this, nullptr);
}

void ChatPage::refresh()
{
    const ChatTitle title = ChatTitle::of(m_state);
    const bool hasProviders = !m_state.providers().isEmpty();
    // Shared by the title and the more menu. The title gets it only when there is a provider,
    // while the menu has it in either case.
    const auto changeModel = [this] { Q_EMIT m_state.modelChooserRequested(); };
    m_title->setTitle(title.text, title.provider ? std::optional(title.provider->name) : std::nullopt,
                      title.presetId, hasProviders ? std::function<void()>(changeModel) : nullptr);
    const bool idle = m_state.canAssignProject();
    m_more->setActions(
        {.onNewTopic = [this] { m_state.newTopic(); },
         .onProject = idle ? std::function<void()>([this] { Q_EMIT m_state.projectAssignRequested(); })
                           : nullptr,
         .inProject = title.projectId.has_value(),
         .onModel = changeModel,
         .onSettings = [this] { Q_EMIT pageRequested(int(ChatHome::Page::settings)); },
         .onMessageSettings = [this] { Q_EMIT pageRequested(int(ChatHome::Page::messageSettings)); }});
    // The list has an entry for each message and one for a reply on its way to this chat.
    const bool replyingHere = m_state.replying() && m_state.topic()
                              && m_state.replyingTopicId() == m_state.topic()->id;
    // A chat counts as empty when all four sources are. With no stored message but a reply under
    // way for this topic, replyingHere is true and the list is shown; a reply under way for
    // another topic does not count.
    const bool noEntries = m_state.messages().isEmpty() && !replyingHere
                           && m_state.streamingText().isEmpty() && m_state.unsavedReplyText().isEmpty();
    // These three conditions exclude each other and cover every case. A change to one needs the
    // matching change in the others, or two views would share the room or none would fill it.
    m_list->setVisible(title.chatShown && !noEntries);
    m_emptyList->setVisible(title.chatShown && noEntries);
    m_welcome->setVisible(!title.chatShown);
    // The action captures the same hasProviders value that picks the button's label, so label and
    // effect match until the next refresh replaces both.
    m_welcome->setInputs(hasProviders, [this, hasProviders] {
        if (hasProviders)
            m_state.newTopic();
        else
            Q_EMIT pageRequested(int(ChatHome::Page::providers));
    });
    m_projectBar->setVisible(title.projectId.has_value());
    m_projectBar->setText(title.projectName);
    m_projectBar->setEnabled(!m_state.replying() && !m_state.sending());
    const AppPreferences &preferences = AppPreferences::instance();
    // Reading aloud needs both the preference and available speech. The memory hint is withheld in
    // a chat that belongs to a project, even when the state uses memory.
    m_hints->setInputs(m_state.webSearch(), preferences.autoReadReplies() && m_state.speechAvailable(),
                       preferences.agentEnabled(), m_state.usesMemory() && !title.projectId);
    const auto &error = m_state.errorText();
    m_error->setVisible(error.has_value());
    // Without an error the card is just hidden and keeps its former content, which is replaced
    // before the next error is shown to the user.
    if (error) {
        const QList<ChatMessage> &messages = m_state.messages();
        // The emptiness test has to come first, because last() must not be called on an empty
        // list. With no messages the result is false.
        const bool lastIsUser = !messages.isEmpty() && messages.last().role == QStringLiteral("user");
        m_error->setError(*error, m_state.errorAction(), lastIsUser);
    }
}

QPushButton *ChatPage::retryButton() const
{
    return m_error->button(ChatErrorButton::Target::retry);
}

void ChatPage::setWide(bool wide)
{
    // The bar's leading slot holds the button; it goes with it, and the title
    // then keeps the inset a bar without a leading button has.
    m_drawerButton->parentWidget()->setVisible(!wide);
    // Reading the margins first preserves the other three sides.
    QMargins margins = m_bar->layout()->contentsMargins();
    margins.setLeft(wide ? 16 : 0);
    m_bar->layout()->setContentsMargins(margins);
}

void ChatPage::placeJumpButton()
{
    // The list's geometry is in the body's coordinates; the button is the page's child.
    const QRect list(m_list->mapTo(this, QPoint()), m_list->size());
    const QScrollBar *scrollBar = m_list->verticalScrollBar();
    // A visible scroll bar takes its width from the list's right side, so the button moves left by
    // that much and does not cover it.
    const int inset = 16 + (scrollBar->isVisible() ? scrollBar->width() : 0);
    const int extent = ChatReturnLatestButton::extent;
    // QRect's right() and bottom() lie one pixel inside the true edge, hence the + 1. For a list
    // at the origin, 600 by 500 with no scroll bar, x is 599 - 16 - 44 + 1 = 540 and y is 499 - 12
    // - 44 + 1 = 444, which leaves 16 free on the right and 12 below.
    m_jump->setGeometry(list.right() - inset - extent + 1, list.bottom() - 12 - extent + 1, extent,
                        extent);
    m_jump->raise();
}

bool ChatPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeJumpButton();
    // The filter merely observes: the base returns false, so the list still receives its own
    // resize and move events.
    return QWidget::eventFilter(watched, event);
}

void ChatPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeJumpButton();
}

void ChatPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), IosColors::current().background());
}

} // namespace talvane
