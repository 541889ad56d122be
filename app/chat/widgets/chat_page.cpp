#include "chat/widgets/chat_page.h"

#include "chat/chat_home_state.h"
#include "chat/chat_scroll_controller.h"
#include "chat/widgets/chat_composer.h"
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
    m_error = new QWidget;
    m_errorText = new QLabel;
    m_errorText->setWordWrap(true);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_retry = new QPushButton(T(QStringLiteral("i18n.retry")));
    auto *errorLayout = new QHBoxLayout(m_error);
    errorLayout->setContentsMargins(16, 8, 16, 0);
    errorLayout->addWidget(m_errorText, 1);
    errorLayout->addWidget(m_retry);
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
    connect(m_retry, &QPushButton::clicked, this, [this] { m_state.retryReply(); });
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
    m_errorText->setText(error.value_or(QString()));
    m_retry->setVisible(m_state.errorAction() == ChatErrorAction::retry);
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
