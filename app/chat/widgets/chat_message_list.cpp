#include "chat/widgets/chat_message_list.h"

#include "chat/chat_home_state.h"
#include "chat/chat_scroll_controller.h"
#include "core/app_preferences.h"
#include "ui/ios_colors.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace talvane {

namespace {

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

/// A scroll bar that paints again only when what it shows changes. While a
/// long reply streams in at the end of the list, the range grows with every
/// refresh, but the handle, already at its shortest and at the end, stays
/// where it was painted.
class ListScrollBar final : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        if (change == SliderOrientationChange
            || style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
            QScrollBar::sliderChange(change);
            return;
        }
        // The range and the value change one after the other as the list
        // grows and follows its end: what they show is compared once both are set.
        if (m_checkPending)
            return;
        m_checkPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_checkPending = false;
                if (m_painted != shown())
                    update();
            },
            Qt::QueuedConnection);
    }

    void paintEvent(QPaintEvent *event) override
    {
        m_painted = shown();
        QScrollBar::paintEvent(event);
    }

private:
    struct Shown
    {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;

        bool operator==(const Shown &) const = default;
    };

    [[nodiscard]] Shown shown() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() <= minimum(), value() >= maximum()};
    }

    std::optional<Shown> m_painted;
    bool m_checkPending = false;
};

} // namespace

/// A hit of a row, with the row it belongs to (-1 for the live row).
struct ChatMessageList::HitAt
{
    int row;
    ChatMessageRow::Hit hit;

    [[nodiscard]] QString id() const
    {
        return QStringLiteral("%1:%2:%3:%4").arg(row).arg(int(hit.kind)).arg(hit.index).arg(hit.target);
    }
};

ChatMessageList::ChatMessageList(ChatHomeState &state, QWidget *parent)
    : QAbstractScrollArea(parent), m_state(state)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new ListScrollBar(Qt::Vertical));
    viewport()->setMouseTracking(true);
    // The list paints its whole background, so scrolling can move what is
    // painted instead of painting it all again.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(40);

    setEstimateMetrics();
    m_environment.expanded = &m_expanded;
    m_environment.shown = [](ChatInfoField field) {
        return AppPreferences::instance().showChatInfo(field);
    };
    const IosColors colors = IosColors::current();
    m_dark = colors.dark();
    m_skin = int(colors.skin());
    connect(&AppPreferences::instance(), &AppPreferences::changed, this, [this] {
        invalidateRows();
        restyleIfNeeded();
        relayout();
    });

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
    connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
        m_atEnd = bar->value() >= bar->maximum();
        m_state.scrollController().positionChanged();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
        // A list that follows the newest message at its end stays there as
        // it grows, before anything (the jump button) sees it away from it.
        const ChatScrollController &scroll = m_state.scrollController();
        if (m_atEnd && scroll.following() && !scroll.userScrolling())
            bar->setValue(bar->maximum());
        m_atEnd = bar->value() >= bar->maximum();
        m_state.scrollController().positionChanged();
    });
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
    connect(&m_state, &ChatHomeState::replyElapsedChanged, this, [this](qint64 ms) {
        if (!m_live)
            return;
        ChatMessageRow::LiveStatus status = m_live->liveStatus();
        status.elapsedMs = ms;
        m_live->setLiveStatus(status);
        if (!m_live->measured()) {
            relayout();
            return;
        }
        // Only the status line shows the time.
        const int top = m_tops.value(qsizetype(m_rows.size())) - verticalScrollBar()->value();
        viewport()->update(m_live->statusRect().translated(0, top));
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
    return m_live ? m_live->message().content : QString();
}

std::optional<QRectF> ChatMessageList::messageRow(qint64 messageId) const
{
    for (qsizetype i = 0; i < qsizetype(m_rows.size()) && i + 1 < m_tops.size(); ++i) {
        if (m_rows[std::size_t(i)]->message().id == messageId)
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
    // Rows of messages that are still shown keep their parsed Markdown and layout.
    std::vector<std::unique_ptr<ChatMessageRow>> rows;
    rows.reserve(messages.size());
    std::size_t reuse = 0;
    for (const ChatMessage &message : messages) {
        while (reuse < m_rows.size() && m_rows[reuse]->message().id < message.id)
            ++reuse;
        if (reuse < m_rows.size() && message.id != 0 && m_rows[reuse]->message().id == message.id
            && m_rows[reuse]->message().content == message.content) {
            rows.push_back(std::move(m_rows[reuse++]));
        } else {
            rows.push_back(std::make_unique<ChatMessageRow>(message, false));
        }
    }
    // The reply that was streaming is now stored: its live row becomes the
    // stored row, keeping its parsed Markdown and its layout.
    std::unique_ptr<ChatMessageRow> finished = std::move(m_retired);
    if (m_live && !m_state.replying())
        finished = std::move(m_live);
    if (finished && !messages.isEmpty() && !rows.back()->measured()) {
        const ChatMessage &last = messages.last();
        // The last pieces may have come after the live row's last refresh.
        if (last.role != QLatin1StringView("user")
            && last.content.startsWith(finished->message().content.trimmed())) {
            finished->becomeStored(last);
            rows.back() = std::move(finished);
        }
    }
    m_rows = std::move(rows);
    relayout();
    refreshLive();
}

void ChatMessageList::setEstimateMetrics()
{
    m_environment.font = font();
    QFont body = font();
    body.setPixelSize(ChatMessageRow::bodyPixelSize);
    const QFontMetricsF metrics(body);
    m_environment.estimatedCharWidth = metrics.averageCharWidth();
    m_environment.estimatedLineHeight = int(std::ceil(metrics.lineSpacing() * 1.25));
}

void ChatMessageList::invalidateRows()
{
    for (const auto &row : m_rows)
        row->invalidate();
    if (m_live)
        m_live->invalidate();
}

void ChatMessageList::restyleIfNeeded()
{
    const IosColors colors = IosColors::current();
    if (colors.dark() == m_dark && int(colors.skin()) == m_skin)
        return;
    m_dark = colors.dark();
    m_skin = int(colors.skin());
    for (const auto &row : m_rows)
        row->restyle();
    if (m_live)
        m_live->restyle();
}

void ChatMessageList::placeRows()
{
    const int width = viewport()->width();
    m_tops.resize(qsizetype(m_rows.size()) + 2);
    int y = ChatMessageRow::listMargin;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_tops[qsizetype(i)] = y;
        ChatMessageRow &row = *m_rows[i];
        y += row.measuredAt(width) ? row.height(width, m_environment)
                                   : row.heightHint(width, m_environment);
    }
    m_tops[qsizetype(m_rows.size())] = y;
    if (m_live)
        y += m_live->height(width, m_environment);
    m_tops[qsizetype(m_rows.size()) + 1] = y;
    const int end = y + ChatMessageRow::listMargin - ChatMessageRow::rowGap;
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, end - viewport()->height()));
}

bool ChatMessageList::measureInView()
{
    if (m_measuring || m_rows.empty())
        return false;
    m_measuring = true;
    const int width = viewport()->width();
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const bool nearEnd = atEnd || m_state.scrollController().following();
    const qsizetype count = qsizetype(m_rows.size());
    auto rowAt = [&](int y) {
        auto after = std::upper_bound(m_tops.cbegin(), m_tops.cbegin() + count, y);
        return std::clamp<qsizetype>((after - m_tops.cbegin()) - 1, 0, count - 1);
    };
    // The row at the top of the view stays where it is while the rows
    // around it get their real heights; at the end, the list stays at the end.
    const qsizetype anchor = rowAt(bar->value());
    const int within = bar->value() - m_tops[anchor];
    const int margin = height / 2;
    bool changed = false;
    for (int pass = 0; pass < 4; ++pass) {
        bool measured = false;
        auto measure = [&](int from, int to) {
            for (qsizetype i = rowAt(from); i < count && m_tops[i] <= to; ++i) {
                ChatMessageRow &row = *m_rows[std::size_t(i)];
                if (row.measuredAt(width))
                    continue;
                const int before = row.heightHint(width, m_environment);
                ++m_measuredRows;
                measured = true;
                changed = row.height(width, m_environment) != before || changed;
            }
        };
        const int value = atEnd ? bar->maximum() : m_tops[anchor] + within;
        measure(value - margin, value + height + margin);
        if (nearEnd)
            measure(m_tops[count] - height - margin, m_tops[count]);
        if (!measured)
            break;
        if (changed) {
            placeRows();
            bar->setValue(atEnd ? bar->maximum() : m_tops[anchor] + within);
        }
    }
    // Rows far out of view give up their documents and keep their heights.
    const int value = bar->value();
    const int endFrom = m_tops[count] - 2 * height;
    for (qsizetype i = 0; i < count; ++i) {
        ChatMessageRow &row = *m_rows[std::size_t(i)];
        if (!row.measured())
            continue;
        const bool far = m_tops[i + 1] < value - 3 * height || m_tops[i] > value + 4 * height;
        if (far && !(nearEnd && m_tops[i + 1] >= endFrom))
            row.release();
    }
    m_measuring = false;
    return changed;
}

void ChatMessageList::relayout(bool onlyLiveChanged)
{
    placeRows();
    if (measureInView())
        onlyLiveChanged = false;
    if (onlyLiveChanged) {
        const int from = m_tops[qsizetype(m_rows.size())] + m_live->changedTop();
        m_dirtyFrom = std::min(m_dirtyFrom.value_or(from), from);
    } else {
        m_dirtyFrom.reset();
        viewport()->update();
    }
}

void ChatMessageList::paintDirty()
{
    if (!m_dirtyFrom)
        return;
    const int top = std::max(0, *m_dirtyFrom - verticalScrollBar()->value());
    m_dirtyFrom.reset();
    if (top < viewport()->height())
        viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
}

void ChatMessageList::refreshLive()
{
    m_liveTimer.stop();
    QString text = m_state.streamingText();
    if (text.isEmpty() && !m_state.replying())
        text = m_state.unsavedReplyText();
    const bool replyingHere = m_state.replying() && m_state.topic()
                              && m_state.replyingTopicId() == m_state.topic()->id;
    const bool show = !text.isEmpty() || replyingHere;
    bool changed = false;
    bool created = false;
    if (!show) {
        changed = m_live != nullptr;
        // Kept until the stored messages come, so that the stored reply can take it over.
        m_retired = std::move(m_live);
        m_expanded.remove(QStringLiteral("sources_live"));
        m_expanded.remove(QStringLiteral("knowledge_live"));
    } else {
        m_retired.reset();
        if (!m_live) {
            ChatMessage message;
            message.role = QStringLiteral("assistant");
            m_live = std::make_unique<ChatMessageRow>(message, true);
            changed = true;
            created = true;
        }
        changed = m_live->setContent(text) || changed;
        m_live->setSources(m_state.liveSearchSources(), m_state.liveKnowledgeSources());
        ChatMessageRow::LiveStatus status;
        status.showStatus = replyingHere;
        status.searching = m_state.searching();
        status.trimmed = replyingHere && m_state.contextTrimmed();
        status.elapsedMs = m_state.replyElapsedMs();
        m_live->setLiveStatus(status);
        changed = changed || !m_live->measured();
    }
    if (!changed)
        return;
    // A live row that was shown before changed only below its settled part.
    relayout(m_live && !created);
    ChatScrollController &scroll = m_state.scrollController();
    if (scroll.following() && !scroll.userScrolling())
        scroll.scrollToLatest();
    paintDirty();
}

void ChatMessageList::paintEvent(QPaintEvent *event)
{
    restyleIfNeeded();
    const IosColors colors = IosColors::current();
    QPainter painter(viewport());
    painter.fillRect(event->rect(), colors.background());
    const int scroll = verticalScrollBar()->value();
    const int top = event->rect().top() + scroll;
    const int bottom = event->rect().bottom() + scroll;
    const int width = viewport()->width();
    const std::optional<qint64> reveal = m_state.revealMessageId();
    auto paintRow = [&](ChatMessageRow &row, int rowTop) {
        const int height = row.measuredAt(width) ? row.height(width, m_environment)
                                                 : row.heightHint(width, m_environment);
        if (rowTop > bottom || rowTop + height < top)
            return;
        // A row that came into view unnoticed is laid out now.
        row.height(width, m_environment);
        if (reveal && &row != m_live.get() && row.message().id == *reveal) {
            QColor tint = colors.blue();
            tint.setAlphaF(0.12);
            painter.fillRect(QRect(0, rowTop - scroll, width, height), tint);
        }
        painter.save();
        painter.translate(0, rowTop - scroll);
        row.paint(painter, event->rect().translated(0, scroll - rowTop), m_environment);
        painter.restore();
    };
    if (!m_rows.empty()) {
        auto first = std::upper_bound(m_tops.cbegin(), m_tops.cbegin() + qsizetype(m_rows.size()), top);
        qsizetype index = std::max<qsizetype>(0, (first - m_tops.cbegin()) - 1);
        for (; index < qsizetype(m_rows.size()) && m_tops[index] <= bottom; ++index)
            paintRow(*m_rows[std::size_t(index)], m_tops[index]);
    }
    if (m_live)
        paintRow(*m_live, m_tops[qsizetype(m_rows.size())]);
}

std::optional<ChatMessageList::HitAt> ChatMessageList::hitAt(QPoint viewportPoint) const
{
    const int y = viewportPoint.y() + verticalScrollBar()->value();
    const qsizetype count = qsizetype(m_rows.size());
    if (m_tops.size() < count + 2)
        return std::nullopt;
    if (m_live && y >= m_tops[count]) {
        if (auto hit = m_live->hitAt(QPoint(viewportPoint.x(), y - m_tops[count])))
            return HitAt{-1, *hit};
        return std::nullopt;
    }
    auto after = std::upper_bound(m_tops.cbegin(), m_tops.cbegin() + count, y);
    const qsizetype index = (after - m_tops.cbegin()) - 1;
    if (index < 0 || index >= count)
        return std::nullopt;
    if (auto hit = m_rows[std::size_t(index)]->hitAt(QPoint(viewportPoint.x(), y - m_tops[index])))
        return HitAt{int(index), *hit};
    return std::nullopt;
}

void ChatMessageList::activate(const HitAt &hit)
{
    ChatMessageRow &row = hit.row < 0 ? *m_live : *m_rows[std::size_t(hit.row)];
    using Kind = ChatMessageRow::Hit::Kind;
    switch (hit.hit.kind) {
    case Kind::link:
    case Kind::searchSource:
        emit linkActivated(hit.hit.target);
        return;
    case Kind::copy:
        emit copyRequested(row.message().content, !row.isUser());
        return;
    case Kind::speak:
        return;
    case Kind::toggleSearch:
    case Kind::toggleKnowledge: {
        const QString key = hit.hit.kind == Kind::toggleSearch ? row.sourcesKey() : row.knowledgeKey();
        if (!m_expanded.remove(key))
            m_expanded.insert(key);
        row.invalidate();
        relayout();
        return;
    }
    case Kind::knowledgeSource:
        emit knowledgeSourceActivated(row.message().knowledgeSources.value(hit.hit.index));
        return;
    }
}

void ChatMessageList::mousePressEvent(QMouseEvent *event)
{
    const auto hit = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint())
                                                       : std::nullopt;
    m_pressed = hit ? hit->id() : QString();
    QAbstractScrollArea::mousePressEvent(event);
}

void ChatMessageList::mouseReleaseEvent(QMouseEvent *event)
{
    const QString pressed = std::exchange(m_pressed, QString());
    if (event->button() == Qt::LeftButton && !pressed.isEmpty()) {
        const auto hit = hitAt(event->position().toPoint());
        if (hit && hit->id() == pressed) {
            activate(*hit);
            return;
        }
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ChatMessageList::mouseMoveEvent(QMouseEvent *event)
{
    viewport()->setCursor(hitAt(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ChatMessageList::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        setEstimateMetrics();
        for (const auto &row : m_rows)
            row->restyle();
        if (m_live)
            m_live->restyle();
        relayout();
    }
}

void ChatMessageList::scrollContentsBy(int dx, int dy)
{
    // Move what is painted and paint only the strip that comes into view,
    // unless rows that came into view moved the others.
    if (measureInView())
        viewport()->update();
    else
        viewport()->scroll(dx, dy);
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
