#include "chat/widgets/chat_message_list.h"

#include "chat/chat_home_state.h"
#include "chat/chat_scroll_controller.h"
#include "ui/ios_chat_bubble.h"
#include "ui/ios_colors.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace talvane {

namespace {

constexpr int listMargin = 16;
constexpr int rowGap = 12;
constexpr int paddingLeft = 14;
constexpr int paddingTop = 11;
constexpr int paddingRight = 14;
constexpr int paddingBottom = 9;
constexpr int textFlags = Qt::TextWordWrap | Qt::TextWrapAnywhere;

using Notification = ChatScrollController::Notification;

bool isScrollKey(int key)
{
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Space:
        return true;
    default:
        return false;
    }
}

} // namespace

ChatMessageList::ChatMessageList(ChatHomeState &state, QWidget *parent)
    : QAbstractScrollArea(parent), m_state(state)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);

    m_liveLabel = new QLabel;
    m_liveLabel->setWordWrap(true);
    m_liveLabel->setTextFormat(Qt::PlainText);
    m_liveLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_live = new IosChatBubble(false, m_liveLabel, viewport());
    m_live->hide();

    m_liveTimer.setSingleShot(true);
    m_liveTimer.setInterval(liveRefreshMs);
    connect(&m_liveTimer, &QTimer::timeout, this, &ChatMessageList::refreshLive);
    m_userScrollTimer.setSingleShot(true);
    m_userScrollTimer.setInterval(userScrollSettleMs);
    connect(&m_userScrollTimer, &QTimer::timeout, this, [this] {
        m_userScrolling = false;
        m_state.scrollController().onScrollNotification({Notification::Kind::end, true, 0});
    });

    QScrollBar *bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        m_live->move(m_live->x(), m_tops.isEmpty() ? 0 : m_tops.last() - value);
        viewport()->update();
        m_state.scrollController().positionChanged();
    });
    connect(bar, &QScrollBar::rangeChanged, this,
            [this] { m_state.scrollController().positionChanged(); });
    connect(bar, &QScrollBar::sliderPressed, this, [this] {
        m_state.scrollController().onScrollNotification({Notification::Kind::start, true, 0});
    });
    connect(bar, &QScrollBar::sliderReleased, this, [this] {
        m_state.scrollController().onScrollNotification({Notification::Kind::end, true, 0});
    });

    connect(&m_state, &ChatHomeState::changed, this, &ChatMessageList::stateChanged);
    connect(&m_state, &ChatHomeState::streamingTextChanged, this, [this] {
        if (!m_liveTimer.isActive())
            m_liveTimer.start();
    });
    m_state.scrollController().attach(this);
    reloadRows();
}

ChatMessageList::~ChatMessageList()
{
    m_state.scrollController().attach(nullptr);
}

double ChatMessageList::offset() const
{
    return verticalScrollBar()->value();
}

double ChatMessageList::maxOffset() const
{
    return verticalScrollBar()->maximum();
}

void ChatMessageList::jumpTo(double offset)
{
    verticalScrollBar()->setValue(qRound(offset));
}

QString ChatMessageList::liveText() const
{
    return m_live->isVisible() ? m_liveLabel->text() : QString();
}

std::optional<QRectF> ChatMessageList::messageRow(qint64 messageId) const
{
    const QList<ChatMessage> &messages = m_state.messages();
    for (qsizetype i = 0; i < messages.size() && i + 1 < m_tops.size(); ++i) {
        if (messages[i].id == messageId)
            return QRectF(0, m_tops[i], viewport()->width(), m_tops[i + 1] - m_tops[i]);
    }
    return std::nullopt;
}

void ChatMessageList::stateChanged()
{
    const QList<ChatMessage> &messages = m_state.messages();
    if (messages.constData() != m_messagesData || messages.size() != m_messagesSize)
        reloadRows();
    else
        refreshLive();
}

void ChatMessageList::reloadRows()
{
    const QList<ChatMessage> &messages = m_state.messages();
    m_messagesData = messages.constData();
    m_messagesSize = messages.size();
    m_rows.clear();
    m_rows.reserve(messages.size());
    for (const ChatMessage &message : messages) {
        m_rows.append(Row{message.role == QStringLiteral("user"), message.titleContent(), -1});
    }
    m_measuredWidth = -1;
    relayout();
    refreshLive();
}

int ChatMessageList::bubbleWidth() const
{
    return std::max(120, (viewport()->width() - 2 * listMargin) * 3 / 4);
}

QRect ChatMessageList::textBounds(const QString &text) const
{
    const int textWidth = bubbleWidth() - paddingLeft - paddingRight - IosChatBubble::tailRoom;
    return fontMetrics().boundingRect(QRect(0, 0, textWidth, 1 << 24), textFlags, text);
}

int ChatMessageList::measure(Row &row) const
{
    if (row.height < 0) {
        const QRect bounds = textBounds(row.text);
        row.height = bounds.height() + paddingTop + paddingBottom;
        row.width = std::min(bubbleWidth(),
                             bounds.width() + 1 + paddingLeft + paddingRight + IosChatBubble::tailRoom);
    }
    return row.height;
}

void ChatMessageList::relayout()
{
    const int width = viewport()->width();
    if (width != m_measuredWidth) {
        for (Row &row : m_rows)
            row.height = -1;
        m_measuredWidth = width;
    }
    m_tops.resize(m_rows.size() + 1);
    int y = listMargin;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        m_tops[i] = y;
        if (m_rows[i].height < 0)
            ++m_measuredRows;
        y += measure(m_rows[i]) + rowGap;
    }
    m_tops[m_rows.size()] = y;
    int end = y;
    if (m_live->isVisible()) {
        const int bubble = std::min(bubbleWidth(), textBounds(m_liveLabel->text()).width() + 1
                                                       + paddingLeft + paddingRight
                                                       + IosChatBubble::tailRoom);
        const int height = m_live->heightForWidth(bubble) > 0 ? m_live->heightForWidth(bubble)
                                                              : m_live->sizeHint().height();
        m_live->setGeometry(listMargin, y - verticalScrollBar()->value(), bubble, height);
        end += height + rowGap;
    }
    end += listMargin - rowGap;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, end - viewport()->height()));
    m_live->move(listMargin, y - verticalScrollBar()->value());
    viewport()->update();
}

void ChatMessageList::refreshLive()
{
    m_liveTimer.stop();
    QString text = m_state.streamingText();
    if (text.isEmpty() && !m_state.replying())
        text = m_state.unsavedReplyText();
    const bool show = !text.isEmpty()
                      || (m_state.replying() && m_state.topic()
                          && m_state.replyingTopicId() == m_state.topic()->id);
    if (show == m_live->isVisible() && text == m_liveLabel->text())
        return;
    m_liveLabel->setText(text.isEmpty() ? QStringLiteral("…") : text);
    m_live->setVisible(show);
    relayout();
    ChatScrollController &scroll = m_state.scrollController();
    if (scroll.following() && !scroll.userScrolling())
        scroll.scrollToLatest();
}

QRect ChatMessageList::textRect(const Row &row, int top) const
{
    const int bubble = row.width;
    const int left = row.user ? viewport()->width() - listMargin - bubble : listMargin;
    // The bubble keeps room for its tail on the tail's side.
    const int bodyLeft = left + (row.user ? 0 : IosChatBubble::tailRoom);
    return QRect(bodyLeft + paddingLeft, top + paddingTop,
                 bubble - IosChatBubble::tailRoom - paddingLeft - paddingRight,
                 row.height - paddingTop - paddingBottom);
}

void ChatMessageList::paintEvent(QPaintEvent *event)
{
    const IosColors colors = IosColors::current();
    QPainter painter(viewport());
    painter.fillRect(event->rect(), colors.background());
    if (m_rows.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const int scroll = verticalScrollBar()->value();
    const int top = event->rect().top() + scroll;
    const int bottom = event->rect().bottom() + scroll;
    auto first = std::upper_bound(m_tops.cbegin(), m_tops.cend() - 1, top);
    qsizetype index = std::max<qsizetype>(0, (first - m_tops.cbegin()) - 1);
    for (; index < m_rows.size() && m_tops[index] <= bottom; ++index) {
        const Row &row = m_rows[index];
        if (const auto reveal = m_state.revealMessageId();
            reveal && index < m_state.messages().size() && m_state.messages()[index].id == *reveal) {
            QColor tint = colors.blue();
            tint.setAlphaF(0.12);
            painter.fillRect(
                QRect(0, m_tops[index] - scroll, viewport()->width(), m_tops[index + 1] - m_tops[index]),
                tint);
        }
        const QRect text = textRect(row, m_tops[index] - scroll);
        const QRectF body = QRectF(text).adjusted(-paddingLeft, -paddingTop, paddingRight,
                                                  paddingBottom);
        const QColor fill = row.user ? colors.userBubble() : colors.assistantBubble();
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(body, 6, 6);
        const QRectF tail(row.user ? body.right() + 3 - 8 : body.left() - 3, body.top() + 16, 8, 8);
        painter.save();
        painter.translate(tail.center());
        painter.rotate(45);
        painter.drawRect(QRectF(-4, -4, 8, 8));
        painter.restore();
        painter.setPen(row.user ? colors.userBubbleText() : colors.label());
        painter.drawText(text, textFlags, row.text);
    }
}

void ChatMessageList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    m_state.scrollController().positionChanged();
}

void ChatMessageList::userScrolled()
{
    if (!m_userScrolling) {
        m_userScrolling = true;
        m_state.scrollController().onScrollNotification({Notification::Kind::start, true, 0});
    }
    m_userScrollTimer.start();
}

void ChatMessageList::wheelEvent(QWheelEvent *event)
{
    if (event->angleDelta().y() != 0 || event->pixelDelta().y() != 0)
        userScrolled();
    QAbstractScrollArea::wheelEvent(event);
}

void ChatMessageList::keyPressEvent(QKeyEvent *event)
{
    if (isScrollKey(event->key()))
        userScrolled();
    switch (event->key()) {
    case Qt::Key_Home:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        return;
    case Qt::Key_End:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        return;
    case Qt::Key_Space:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

} // namespace talvane
