#include "chat/widgets/chat_page.h"

#include "chat/chat_home_state.h"
#include "chat/chat_scroll_controller.h"
#include "chat/widgets/chat_composer.h"
#include "chat/widgets/chat_error_card.h"
#include "chat/widgets/chat_message_actions.h"
#include "chat/widgets/chat_message_list.h"
#include "i18n/i18n.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace talvane {

ChatPage::ChatPage(ChatHomeState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    m_bar = iosAppBar(QStringLiteral("i18n.new_chat"));
    m_list = new ChatMessageList(state);
    m_actions = new ChatMessageActions(m_list);
    m_error = new ChatErrorCard;
    m_composer = new ChatComposer(state);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_bar);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_error);
    layout->addWidget(m_composer);

    m_jump = new QPushButton(T(QStringLiteral("i18n.jump_to_latest")), this);
    m_jump->hide();
    connect(m_jump, &QPushButton::clicked, this,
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
    refresh();
}

void ChatPage::refresh()
{
    const auto &topic = m_state.topic();
    m_bar->titleLabel()->setKey(topic && !topic->title.isEmpty() ? topic->title
                                                                 : QStringLiteral("i18n.new_chat"));
    const auto &error = m_state.errorText();
    m_error->setVisible(error.has_value());
    if (error) {
        const QList<ChatMessage> &messages = m_state.messages();
        const bool lastIsUser = !messages.isEmpty() && messages.last().role == QStringLiteral("user");
        m_error->setError(*error, m_state.errorAction(), lastIsUser);
    }
}

QPushButton *ChatPage::retryButton() const
{
    return m_error->button(ChatErrorButton::Target::retry);
}

void ChatPage::placeJumpButton()
{
    const QSize hint = m_jump->sizeHint();
    const QRect list = m_list->geometry();
    m_jump->setGeometry(list.center().x() - hint.width() / 2, list.bottom() - hint.height() - 12,
                        hint.width(), hint.height());
    m_jump->raise();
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
