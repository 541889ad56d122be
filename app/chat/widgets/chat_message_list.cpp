/*
 * Shows stored messages, the reply that is arriving and the agent cards as one scrolling column.
 * Changes of the state lead to reloadRows() or refreshLive() and from there to relayout(), where
 * placeRows() fills m_tops from real or estimated heights and measureInView() lays out the rows
 * near the view. Painting, hit tests and selection find their row by searching m_tops, so it has
 * to be renewed whenever rows or heights change. The scroll bar reports each move to the state's
 * scroll controller, which says whether the list follows its end.
 */
#include "chat/widgets/chat_message_list.h"

#include "agent/widgets/chat_agent_card.h"
#include "chat/chat_home_state.h"
#include "chat/chat_read_aloud.h"
#include "chat/chat_scroll_controller.h"
#include "chat/widgets/chat_attachments.h"
#include "core/app_preferences.h"
#include "core/attachment_store.h"
#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

using Notification = ChatScrollController::Notification;

/// The space between a message and the agent card under it.
constexpr int cardGap = 6;

// Lists the keys that keyPressEvent() announces to the scroll controller as scrolling by the user
// before the bar moves.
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
        // Further changes before the queued call return early, so a new range followed by a new
        // value costs one comparison. The bar is the context of the call, which is dropped if the
        // bar is destroyed first.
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
        // Recorded while painting, so that later checks compare with what is on the screen and not
        // with the last change.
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

    // The end flags are compared beside the handle because its rectangle is in whole pixels: in a
    // long list the value can leave the end by one while the rectangle stays the same.
    [[nodiscard]] Shown shown() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() <= minimum(), value() >= maximum()};
    }

    // Empty until the first paint, and therefore unequal to whatever shown() returns.
    std::optional<Shown> m_painted;
    bool m_checkPending = false;
};

} // namespace

/// A hit of a row, with the row it belongs to (-1 for the live row).
struct ChatMessageList::HitAt
{
    int row;
    ChatMessageRow::Hit hit;

    // Identifies a control without a pointer to its row, so that a press can be compared with a
    // release after rows were rebuilt. Ids of the live row begin with -1.
    [[nodiscard]] QString id() const
    {
        return QStringLiteral("%1:%2:%3:%4").arg(row).arg(int(hit.kind)).arg(hit.index).arg(hit.target);
    }
};

// The state has to outlive the list, whose destructor still reaches the scroll controller through
// it.
ChatMessageList::ChatMessageList(ChatHomeState &state, QWidget *parent)
    : QAbstractScrollArea(parent), m_state(state),
      m_thumbnails(AttachmentStore::instance(), ChatAttachments::thumbnailDecodeWidth)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is replaced before its step is set and its signals are connected below, since both
    // apply to the bar in place at that moment.
    setVerticalScrollBar(new ListScrollBar(Qt::Vertical));
    viewport()->setMouseTracking(true);
    // The list paints its whole background, so scrolling can move what is
    // painted instead of painting it all again.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(40);

    setEstimateMetrics();
    // Rows read the set through this pointer, so activate() can change it without handing it over
    // again.
    m_environment.expanded = &m_expanded;
    m_environment.thumbnail = [this](const ChatAttachment &attachment) {
        return m_thumbnails.thumbnail(attachment);
    };
    connect(&m_thumbnails, &AttachmentThumbnails::ready, viewport(), qOverload<>(&QWidget::update));
    m_environment.shown = [](ChatInfoField field) {
        return AppPreferences::instance().showChatInfo(field);
    };
    const IosColors colors = IosColors::current();
    m_dark = colors.dark();
    m_skin = int(colors.skin());
    // The rows are invalidated before relayout() asks for their heights, as a preference can
    // change which details they show.
    connect(&AppPreferences::instance(), &AppPreferences::changed, this, [this] {
        invalidateRows();
        restyleIfNeeded();
        relayout();
    });

    m_liveTimer.setSingleShot(true);
    m_liveTimer.setInterval(liveRefreshMs);
    connect(&m_liveTimer, &QTimer::timeout, this, &ChatMessageList::refreshLive);
    m_speechTimer.setInterval(speechFrameMs);
    connect(&m_speechTimer, &QTimer::timeout, this, &ChatMessageList::repaintSpeaker);
    m_selectScrollTimer.setInterval(selectScrollMs);
    connect(&m_selectScrollTimer, &QTimer::timeout, this, [this] {
        const int height = viewport()->height();
        // Negative above the view, positive below it and zero inside. In a view 600 high a pointer
        // at y = 640 gives 41 and a step of 20 + 4 = 24; one at y = -10 gives -10 and a step of -5
        // - 4 = -9. The added 4 keeps the list moving when the half rounds to zero.
        const int beyond = m_selectPoint.y() < 0 ? m_selectPoint.y()
                                                 : std::max(0, m_selectPoint.y() - height + 1);
        if (!m_selecting || beyond == 0) {
            m_selectScrollTimer.stop();
            return;
        }
        // Faster the farther the pointer is, as text views do.
        const int step = std::clamp(beyond / 2, -60, 60) + (beyond > 0 ? 4 : -4);
        userScrolled();
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
        // The pointer has not moved but the text under it has, so the end of the selection is
        // looked up again.
        extendSelection(m_selectPoint);
    });
    m_userScrollTimer.setSingleShot(true);
    m_userScrollTimer.setInterval(userScrollSettleMs);
    connect(&m_userScrollTimer, &QTimer::timeout, this, [this] {
        m_userScrolling = false;
        m_state.scrollController().onScrollNotification({Notification::Kind::end, true, 0});
    });

    QScrollBar *bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
        // Remembered for the rangeChanged handler below, which has to know whether the list was at
        // its end before the range grew. If value and maximum are 500 and the maximum becomes 540,
        // the value alone no longer tells.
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
        // A running timer is not started again: a steady stream of pieces would otherwise put the
        // refresh off for as long as it lasts.
        if (!m_liveTimer.isActive())
            m_liveTimer.start();
    });
    connect(&m_state, &ChatHomeState::replyElapsedChanged, this, [this](qint64 ms) {
        for (ChatAgentCard *card : std::as_const(m_cards))
            card->setElapsed(ms);
        if (!m_live)
            return;
        ChatMessageRow::LiveStatus status = m_live->liveStatus();
        status.elapsedMs = ms;
        m_live->setLiveStatus(status);
        // A status that left the row without a valid layout may have changed its height, so
        // everything is placed again instead of repainting one line.
        if (!m_live->measured()) {
            relayout();
            return;
        }
        // Only the status line shows the time.
        const int top = m_tops.value(qsizetype(m_rows.size())) - verticalScrollBar()->value();
        viewport()->update(m_live->statusRect().translated(0, top));
    });
    m_state.scrollController().attach(this);
    // The cards come first because reloadRows() ends in a layout that needs to know which cards
    // stand under which message.
    refreshCards();
    reloadRows();
}

ChatMessageList::~ChatMessageList()
{
    // The controller was given this list in the constructor and must not keep a pointer to it.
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
    // The height reaches to the top of the next row, so it takes in the gap and the agent cards
    // under the message. The rectangle is in list coordinates and does not move with the scroll
    // position.
    for (qsizetype i = 0; i < qsizetype(m_rows.size()) && i + 1 < m_tops.size(); ++i) {
        if (m_rows[std::size_t(i)]->message().id == messageId)
            return QRectF(0, m_tops[i], viewport()->width(), m_tops[i + 1] - m_tops[i]);
    }
    return std::nullopt;
}

QList<ChatAgentCard *> ChatMessageList::agentCards(qint64 messageId) const
{
    return m_cardsUnder.value(messageId);
}

void ChatMessageList::stateChanged()
{
    // Cards and speech are brought up to date before the rows, because the layout made by
    // reloadRows() uses both. Each call is made regardless of what the other returns.
    const bool cardsChanged = refreshCards();
    const bool relaid = syncSpeech();
    const QList<ChatMessage> &messages = m_state.messages();
    // Comparing the storage and the size avoids comparing the messages themselves. A changed list
    // is noticed when it comes with other storage or another size.
    if (messages.constData() != m_messagesData || messages.size() != m_messagesSize) {
        reloadRows();
        return;
    }
    if (cardsChanged || relaid)
        relayout();
    refreshLive();
}

int ChatMessageList::cardWidth() const
{
    return std::max(0, std::min(viewport()->width() - 2 * ChatMessageRow::listMargin,
                                ChatMessageRow::maxBubbleWidth));
}

bool ChatMessageList::refreshCards()
{
    const QHash<qint64, QList<AgentTask>> placed = m_state.agentCards();
    if (placed.isEmpty() && m_cards.isEmpty())
        return false;
    const int width = cardWidth();
    bool changed = false;
    QHash<QString, ChatAgentCard *> kept;
    QHash<qint64, QList<ChatAgentCard *>> under;
    for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
        for (const AgentTask &task : it.value()) {
            // Taking each card that is still wanted out of m_cards leaves there just the ones
            // whose tasks are gone, which are removed after the loop.
            ChatAgentCard *card = m_cards.take(task.id);
            // A new card counts as -1 high, so it always differs from its height afterwards and
            // asks for a layout.
            const int before = card ? card->heightForWidth(width) : -1;
            if (!card) {
                card = new ChatAgentCard(viewport());
                card->installEventFilter(this);
            }
            // The actions look the task up when they run: it may have changed by then.
            const qint64 userMessageId = task.userMessageId.value_or(0);
            const auto current = [this, userMessageId] {
                return m_state.agentTasks().value(userMessageId);
            };
            ChatAgentCard::Inputs inputs;
            inputs.task = task;
            inputs.running = m_state.agentRunning(task);
            inputs.onSteps = [this, current] { m_state.openAgentDetails(current()); };
            if (m_state.canResumeAgent(task))
                inputs.onResume = [this, current] { m_state.resumeAgent(current()); };
            inputs.onPause = [this] { m_state.stopReply(); };
            inputs.onChat = [this](const AgentChatRequest &request) { m_state.openAgentChat(request); };
            inputs.retry = m_state.agentModelChanged(task);
            inputs.timed = m_state.agentElapsedShown(task);
            card->setInputs(std::move(inputs));
            changed = changed || card->heightForWidth(width) != before;
            kept.insert(task.id, card);
            under[it.key()].append(card);
        }
    }
    const QSet<ChatAgentCard *> gone(m_cards.cbegin(), m_cards.cend());
    for (ChatAgentCard *card : gone) {
        changed = true;
        card->hide();
        // Its own button may be what led here.
        card->deleteLater();
    }
    // A scroll before the next placeRows() would otherwise let positionCards() move cards that are
    // about to be deleted.
    m_cardPlaces.removeIf([&gone](const auto &place) { return gone.contains(place.first); });
    m_cards = std::move(kept);
    m_cardsUnder = std::move(under);
    return changed;
}

bool ChatMessageList::eventFilter(QObject *watched, QEvent *event)
{
    // A card whose content changed on its own (an export finished, a page
    // that covered it closed) may need another height.
    if (event->type() == QEvent::LayoutRequest && !m_cardsRelayoutQueued) {
        // Several requests in one turn of the event loop lead to one relayout, which runs after
        // the card has handled its event.
        m_cardsRelayoutQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_cardsRelayoutQueued = false;
            relayout();
        });
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ChatMessageList::positionCards()
{
    const int scroll = verticalScrollBar()->value();
    QSet<ChatAgentCard *> shown;
    for (const auto &[card, place] : std::as_const(m_cardPlaces)) {
        card->setGeometry(place.translated(0, -scroll));
        card->show();
        shown.insert(card);
    }
    // A card gets no place when its message has no row here; it is kept, but hidden.
    for (ChatAgentCard *card : std::as_const(m_cards)) {
        if (!shown.contains(card))
            card->hide();
    }
}

// Returns true only when speech became available or unavailable. That invalidates the rows, and
// the caller has to lay them out. Other changes are repainted here and give false.
bool ChatMessageList::syncSpeech()
{
    const ChatReadAloud &reading = m_state.readAloud();
    const bool canSpeak = m_state.speechAvailable();
    const std::optional<qint64> messageId = reading.messageId();
    const SpeechPlaybackState state = reading.state();
    if (state == SpeechPlaybackState::idle) {
        m_speechTimer.stop();
    } else if (!m_speechTimer.isActive()) {
        // The clock starts with the timer, so the animation runs on without a jump when loading
        // turns into playing.
        m_speechClock.start();
        m_environment.speechAnimationMs = 0;
        m_speechTimer.start();
    }
    if (canSpeak == m_environment.canSpeak && messageId == m_environment.speakingMessageId
        && state == m_environment.speechState)
        return false;
    m_environment.speakingMessageId = messageId;
    m_environment.speechState = state;
    if (canSpeak != m_environment.canSpeak) {
        m_environment.canSpeak = canSpeak;
        invalidateRows();
        return true;
    }
    // updateSpeech() stands to the left of ||, so that it is called for each row even after one of
    // them reported a change.
    bool changed = false;
    for (const auto &row : m_rows)
        changed = row->updateSpeech(m_environment) || changed;
    if (changed)
        viewport()->update();
    return false;
}

void ChatMessageList::repaintSpeaker()
{
    m_environment.speechAnimationMs = m_speechClock.elapsed();
    if (const auto rect = readingSpeaker())
        viewport()->update(*rect);
}

std::optional<QRect> ChatMessageList::readingSpeaker() const
{
    const std::optional<qint64> messageId = m_environment.speakingMessageId;
    if (!messageId)
        return std::nullopt;
    // Stored rows are in the order of their ids.
    const auto found = std::lower_bound(
        m_rows.cbegin(), m_rows.cend(), *messageId,
        [](const auto &row, qint64 id) { return row->message().id < id; });
    if (found == m_rows.cend() || (*found)->message().id != *messageId)
        return std::nullopt;
    const auto rect = (*found)->speakerRect();
    if (!rect)
        return std::nullopt;
    // From row to viewport coordinates: with the row at 900, the list scrolled to 700 and the
    // speaker 40 below the row's top, it is at 240.
    return rect->translated(0,
                            m_tops.value(int(found - m_rows.cbegin())) - verticalScrollBar()->value());
}

bool ChatMessageList::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const auto speechLabel = [](SpeechPlaybackState state) {
        switch (state) {
        case SpeechPlaybackState::idle:
            return T(u"i18n.read_reply_aloud"_s);
        case SpeechPlaybackState::loading:
            return T(u"i18n.generating_speech"_s);
        case SpeechPlaybackState::playing:
            break;
        }
        return T(u"i18n.stop_reading_aloud"_s);
    };
    QString label;
    // The speaker of the message being read is tested before other speakers, because its label
    // depends on the playback state while theirs is that of the idle state.
    const auto hit = hitAt(help->pos());
    if (hit && hit->hit.kind == ChatMessageRow::Hit::Kind::copy) {
        label = T(u"i18n.copy_message"_s);
    } else if (const auto reading = readingSpeaker(); reading && reading->contains(help->pos())) {
        label = speechLabel(m_environment.speechState);
    } else if (hit && hit->hit.kind == ChatMessageRow::Hit::Kind::speak) {
        label = speechLabel(SpeechPlaybackState::idle);
    }
    if (label.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), label, viewport());
    return true;
}

void ChatMessageList::reloadRows()
{
    const QList<ChatMessage> &messages = m_state.messages();
    m_messagesData = messages.constData();
    m_messagesSize = messages.size();
    // Rows of messages that are still shown keep their parsed Markdown and layout.
    std::vector<std::unique_ptr<ChatMessageRow>> rows;
    rows.reserve(messages.size());
    // Old rows and new messages are both in rising order of id, so one walk pairs them. With rows
    // 3, 5 and 8 and messages 5, 8 and 9, row 3 is passed over, 5 and 8 are moved across and 9
    // gets a new row.
    std::size_t reuse = 0;
    for (const ChatMessage &message : messages) {
        while (reuse < m_rows.size() && m_rows[reuse]->message().id < message.id)
            ++reuse;
        // A message with the id 0 is never matched, and one whose text changed gets a new row,
        // because the old row's layout belongs to the old text.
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
    // The live row is still in m_live when the stored messages arrive before refreshLive() has
    // seen the end of the reply, and in m_retired when refreshLive() came first.
    if (m_live && !m_state.replying())
        finished = std::move(m_live);
    // A last row that is already laid out has nothing to gain from the live row and stays.
    // Otherwise the live text must be the beginning of the stored one, which keeps the layout of
    // one reply from going to another.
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
    // Needs the new m_rows: a selection in a message that is no longer among them is dropped
    // before anything is painted.
    keepSelectionShown();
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
    // Rounded up to whole pixels: a line spacing of 16.4 gives 20.5 and then 21.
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
    // paintEvent() calls this for every paint, so rows are restyled only when the darkness or the
    // skin really differs from the last time.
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
    // After the tops of the stored rows come the top of the live row and the end of the column, so
    // the entry after any row exists. With a margin of 10, rows 100 and 50 high and no live row,
    // it holds 10, 110, 160 and 160.
    m_tops.resize(qsizetype(m_rows.size()) + 2);
    m_cardPlaces.clear();
    const int cards = m_cardsUnder.isEmpty() ? 0 : cardWidth();
    int y = ChatMessageRow::listMargin;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_tops[qsizetype(i)] = y;
        ChatMessageRow &row = *m_rows[i];
        // Only a row already laid out at this width gives its real height here. The others give an
        // estimate, so that placing a long list does not lay out all of it.
        y += row.measuredAt(width) ? row.height(width, m_environment)
                                   : row.heightHint(width, m_environment);
        if (!cards)
            continue;
        const auto under = m_cardsUnder.constFind(row.message().id);
        if (under == m_cardsUnder.cend())
            continue;
        // A card stands in the gap below its message, with the gap below itself.
        for (ChatAgentCard *card : *under) {
            // y already includes the gap below the message, so the card moves back up into it.
            // With y at 200, a row gap of 14 and a card 80 high, the card starts at 192.
            // QRect::bottom() is then 271, the last line inside, and the next row starts at 271 +
            // 1 + 14 = 286.
            const QRect place(ChatMessageRow::listMargin, y - ChatMessageRow::rowGap + cardGap, cards,
                              card->heightForWidth(cards));
            m_cardPlaces.append({card, place});
            y = place.bottom() + 1 + ChatMessageRow::rowGap;
        }
    }
    m_tops[qsizetype(m_rows.size())] = y;
    if (m_live)
        y += m_live->height(width, m_environment);
    m_tops[qsizetype(m_rows.size()) + 1] = y;
    // The last row's height ends in a row gap, which is exchanged for the list's margin.
    const int end = y + ChatMessageRow::listMargin - ChatMessageRow::rowGap;
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // A new range can move the bar at once and lead through scrollContentsBy() to measureInView(),
    // so m_tops and the card places have to be complete before this call.
    bar->setRange(0, std::max(0, end - viewport()->height()));
    if (!m_cards.isEmpty())
        positionCards();
}

bool ChatMessageList::measureInView()
{
    // placeRows() and setValue() below can come back here through scrollContentsBy(); the flag
    // makes such inner calls return without measuring.
    if (m_measuring || m_rows.empty())
        return false;
    m_measuring = true;
    const int width = viewport()->width();
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const bool nearEnd = atEnd || m_state.scrollController().following();
    const qsizetype count = qsizetype(m_rows.size());
    // Gives the last row that starts at or above y, held to the valid rows. For tops of 10, 110
    // and 160, y = 120 gives row 1 and y = 0 gives row 0. It needs at least one row, which the
    // test at the start ensures.
    auto rowAt = [&](int y) {
        auto after = std::upper_bound(m_tops.cbegin(), m_tops.cbegin() + count, y);
        return std::clamp<qsizetype>((after - m_tops.cbegin()) - 1, 0, count - 1);
    };
    // The row at the top of the view stays where it is while the rows
    // around it get their real heights; at the end, the list stays at the end.
    const qsizetype anchor = rowAt(bar->value());
    // How far the view's top lies inside the anchor row. With the bar at 120 and the row at 110 it
    // is 10; if the rows above grow by 30, the row moves to 140 and the bar follows to 150.
    const int within = bar->value() - m_tops[anchor];
    const int margin = height / 2;
    bool changed = false;
    // Real heights move the rows and may bring others into reach that still have an estimate, so
    // the search is repeated. It ends with a pass that finds nothing to measure, or after four.
    for (int pass = 0; pass < 4; ++pass) {
        bool measured = false;
        auto measure = [&](int from, int to) {
            for (qsizetype i = rowAt(from); i < count && m_tops[i] <= to; ++i) {
                ChatMessageRow &row = *m_rows[std::size_t(i)];
                if (row.measuredAt(width))
                    continue;
                // The estimate is taken before height() lays the row out. Only a difference
                // between the two moves other rows and makes a new placement necessary.
                const int before = row.heightHint(width, m_environment);
                ++m_measuredRows;
                measured = true;
                changed = row.height(width, m_environment) != before || changed;
            }
        };
        const int value = atEnd ? bar->maximum() : m_tops[anchor] + within;
        measure(value - margin, value + height + margin);
        // The end is measured as well while the list follows it, even if the view is elsewhere, so
        // that a jump to the latest message lands on real heights.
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
        // Rows are laid out within half a view of what is shown but released only much farther
        // away, so scrolling back and forth does not repeat the work. With a view of 600 at 5000,
        // rows that end above 3200 or start below 7400 are released. While the list is at its end
        // or follows it, the last two views are kept.
        const bool far = m_tops[i + 1] < value - 3 * height || m_tops[i] > value + 4 * height;
        if (far && !(nearEnd && m_tops[i + 1] >= endFrom))
            row.release();
    }
    m_measuring = false;
    return changed;
}

// Places and measures the rows and asks for the repaint. `onlyLiveChanged` may be true only while
// there is a live row, because its changed part is read below. In that case nothing is repainted
// until paintDirty() is called.
void ChatMessageList::relayout(bool onlyLiveChanged)
{
    placeRows();
    // Rows that got other heights have moved what stands below them, so repainting the live row
    // alone would not be enough.
    if (measureInView())
        onlyLiveChanged = false;
    if (onlyLiveChanged) {
        const int from = m_tops[qsizetype(m_rows.size())] + m_live->changedTop();
        // Kept in list coordinates. The smallest value wins, so a change recorded earlier and not
        // yet painted stays covered.
        m_dirtyFrom = std::min(m_dirtyFrom.value_or(from), from);
    } else {
        m_dirtyFrom.reset();
        viewport()->update();
    }
}

// Has to run after refreshLive() has scrolled, since only then is the viewport position right. A
// change at 1500 in a list scrolled to 1200 repaints from 300 down; one below the view repaints
// nothing.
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
    // A direct call does the work of a waiting refresh too, so the timer is stopped.
    m_liveTimer.stop();
    QElapsedTimer spent;
    spent.start();
    // A refresh that took long waits three times as long before the next, so
    // that a reply whose last block is costly to lay out again (a long quote
    // or table) leaves the window most of its time.
    const auto wait = qScopeGuard([this, &spent] {
        // This runs on every way out, the early return included. A refresh of 40 milliseconds sets
        // at least 120, and a quick one brings the interval back to liveRefreshMs.
        m_liveTimer.setInterval(int(std::max<qint64>(liveRefreshMs, 3 * spent.elapsed())));
    });
    QString text = m_state.streamingText();
    // Once no reply is running, a text that could not be stored still takes the place of the
    // streamed one.
    if (text.isEmpty() && !m_state.replying())
        text = m_state.unsavedReplyText();
    const bool replyingHere = m_state.replying() && m_state.topic()
                              && m_state.replyingTopicId() == m_state.topic()->id;
    // A running agent task shows its progress on its card: the live row only
    // carries its answer once there is one.
    const bool agentHere = m_state.agentRunningHere();
    // Any text shows the row. Without text, only a reply of the open topic does, and not while an
    // agent task is running in it.
    const bool show = !text.isEmpty() || (replyingHere && !agentHere);
    bool changed = false;
    bool created = false;
    if (!show) {
        changed = m_live != nullptr;
        // Kept until the stored messages come, so that the stored reply can take it over.
        m_retired = std::move(m_live);
        // Removed so that the lists of the next live reply do not start out expanded.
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
        // setContent() stands to the left of ||, so that the text is set for a newly created row
        // as well.
        changed = m_live->setContent(text) || changed;
        m_live->setSources(m_state.liveSearchSources(), m_state.liveKnowledgeSources());
        ChatMessageRow::LiveStatus status;
        status.showStatus = replyingHere && !agentHere;
        status.searching = m_state.searching();
        status.trimmed = replyingHere && m_state.contextTrimmed();
        status.elapsedMs = m_state.replyElapsedMs();
        m_live->setLiveStatus(status);
        // Sources and status are set without a result to look at; a row that is no longer measured
        // tells that a new layout is needed.
        changed = changed || !m_live->measured();
    }
    if (!changed)
        return;
    // A live row that was shown before changed only below its settled part.
    relayout(m_live && !created);
    ChatScrollController &scroll = m_state.scrollController();
    // Scrolling comes between the layout, which sets the new maximum, and paintDirty(), which
    // needs the final position. Someone who is scrolling is not pulled back to the end.
    if (scroll.following() && !scroll.userScrolling())
        scroll.scrollToLatest();
    paintDirty();
}

void ChatMessageList::paintEvent(QPaintEvent *event)
{
    // Catches a change of colours that came without a signal from the preferences before a row is
    // painted in the old ones.
    restyleIfNeeded();
    const IosColors colors = IosColors::current();
    QPainter painter(viewport());
    // The viewport is marked as opaque, so Qt does not clear it: whatever is not filled here would
    // keep old pixels.
    painter.fillRect(event->rect(), colors.background());
    const int scroll = verticalScrollBar()->value();
    const int top = event->rect().top() + scroll;
    const int bottom = event->rect().bottom() + scroll;
    const int width = viewport()->width();
    const std::optional<qint64> reveal = m_state.revealMessageId();
    auto paintRow = [&](ChatMessageRow &row, int rowTop) {
        // A row without a layout is judged by its estimate first, so that rows outside the painted
        // strip are not laid out for nothing.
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
        // The painter has moved to the row, so the painted area is moved the other way. With the
        // list at 1000 and the row at 1020, the area's top of 50 becomes 30 inside the row.
        row.paint(painter, event->rect().translated(0, scroll - rowTop), m_environment);
        painter.restore();
    };
    if (!m_rows.empty()) {
        // Starts with the row before the first one that begins below the strip's top, as that row
        // may reach into the strip.
        auto first = std::upper_bound(m_tops.cbegin(), m_tops.cbegin() + qsizetype(m_rows.size()), top);
        qsizetype index = std::max<qsizetype>(0, (first - m_tops.cbegin()) - 1);
        for (; index < qsizetype(m_rows.size()) && m_tops[index] <= bottom; ++index)
            paintRow(*m_rows[std::size_t(index)], m_tops[index]);
    }
    if (m_live)
        paintRow(*m_live, m_tops[qsizetype(m_rows.size())]);
    if (kitPainting::showsFocusRing(this)) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colors.blue(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(2, 2, -2, -2), 8, 8);
    }
}

std::optional<qsizetype> ChatMessageList::storedRowAt(int y) const
{
    const qsizetype count = qsizetype(m_rows.size());
    if (m_tops.size() < count + 2)
        return std::nullopt;
    // Unlike the search in measureInView(), a point above the first row gives nothing. A point
    // below the last stored row still gives that row, however far down it lies, so callers go on
    // to ask the row itself.
    auto after = std::upper_bound(m_tops.cbegin(), m_tops.cbegin() + count, y);
    const qsizetype index = (after - m_tops.cbegin()) - 1;
    if (index < 0 || index >= count)
        return std::nullopt;
    return index;
}

std::optional<ChatMessageList::HitAt> ChatMessageList::hitAt(QPoint viewportPoint) const
{
    const int y = viewportPoint.y() + verticalScrollBar()->value();
    const qsizetype count = qsizetype(m_rows.size());
    if (m_tops.size() < count + 2)
        return std::nullopt;
    // The live row is tested first, because storedRowAt() would assign its points to the last
    // stored row.
    if (m_live && y >= m_tops[count]) {
        if (auto hit = m_live->hitAt(QPoint(viewportPoint.x(), y - m_tops[count])))
            return HitAt{-1, *hit};
        return std::nullopt;
    }
    const std::optional<qsizetype> index = storedRowAt(y);
    if (!index)
        return std::nullopt;
    if (auto hit = m_rows[std::size_t(*index)]->hitAt(QPoint(viewportPoint.x(), y - m_tops[*index])))
        return HitAt{int(*index), *hit};
    return std::nullopt;
}

// The hit has to come from the current rows, since its index is used without a check.
// mouseReleaseEvent() therefore asks hitAt() again and does not keep the hit of the press.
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
        m_state.readAloud().press(row.message().content, row.message().id);
        return;
    case Kind::toggleSearch:
    case Kind::toggleKnowledge: {
        const QString key = hit.hit.kind == Kind::toggleSearch ? row.sourcesKey() : row.knowledgeKey();
        // remove() returns false when the key was not in the set, so the two lines switch between
        // expanded and collapsed.
        if (!m_expanded.remove(key))
            m_expanded.insert(key);
        // Without this, relayout() would take the height of the layout made before the switch.
        row.invalidate();
        relayout();
        return;
    }
    case Kind::knowledgeSource:
        // value() gives an empty source instead of failing when the index is out of range.
        emit knowledgeSourceActivated(row.message().knowledgeSources.value(hit.hit.index));
        return;
    case Kind::attachment:
        emit attachmentActivated(row.message().attachments.value(hit.hit.index));
        return;
    }
}

void ChatMessageList::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const auto hit = event->button() == Qt::LeftButton ? hitAt(at) : std::nullopt;
    // Only the id is kept from press to release, because the row may be replaced in between while
    // a reply arrives.
    m_pressed = hit ? hit->id() : QString();
    if (event->button() == Qt::LeftButton && !hit)
        beginSelection(at, false);
    QAbstractScrollArea::mousePressEvent(event);
}

void ChatMessageList::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && !hitAt(at)) {
        // A double click selects a word without starting a drag, so the release that follows
        // leaves the selection alone.
        beginSelection(at, true);
        return;
    }
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void ChatMessageList::mouseReleaseEvent(QMouseEvent *event)
{
    // The drag ends only with the left button; the order of the test leaves m_selecting untouched
    // when another button is released.
    if (event->button() == Qt::LeftButton && std::exchange(m_selecting, false)) {
        m_selectScrollTimer.stop();
        const QString chosen = selectedText();
        // A press without a drag leaves a span whose two ends are equal, and such a selection is
        // removed.
        if (chosen.isEmpty())
            m_environment.selection.reset();
        else if (QGuiApplication::clipboard()->supportsSelection())
            QGuiApplication::clipboard()->setText(chosen, QClipboard::Selection);
    }
    const QString pressed = std::exchange(m_pressed, QString());
    if (event->button() == Qt::LeftButton && !pressed.isEmpty()) {
        const auto hit = hitAt(event->position().toPoint());
        // A control acts only when the button is released on the one it was pressed on, so
        // dragging away cancels the click.
        if (hit && hit->id() == pressed) {
            activate(*hit);
            return;
        }
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ChatMessageList::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        extendSelection(at);
        // Recorded on every move of a drag, also back inside the view, where the scroll timer
        // reads it and stops itself.
        m_selectPoint = at;
        if (at.y() < 0 || at.y() >= viewport()->height())
            m_selectScrollTimer.start();
    }
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (hitAt(at))
        shape = Qt::PointingHandCursor;
    else if (m_selecting || textAt(at))
        shape = Qt::IBeamCursor;
    viewport()->setCursor(shape);
    QAbstractScrollArea::mouseMoveEvent(event);
}

std::optional<std::pair<ChatMessageRow *, QPoint>> ChatMessageList::textAt(QPoint viewportPoint) const
{
    const int y = viewportPoint.y() + verticalScrollBar()->value();
    const std::optional<qsizetype> index = storedRowAt(y);
    if (!index)
        return std::nullopt;
    ChatMessageRow *row = m_rows[std::size_t(*index)].get();
    const QPoint inRow(viewportPoint.x(), y - m_tops[*index]);
    if (!row->onText(inRow))
        return std::nullopt;
    return std::pair{row, inRow};
}

void ChatMessageList::beginSelection(QPoint viewportPoint, bool word)
{
    const bool hadSelection = m_environment.selection.has_value();
    // The old selection goes first, so a click where there is no text just clears it.
    m_environment.selection.reset();
    m_selecting = false;
    if (const auto text = textAt(viewportPoint)) {
        const auto [row, inRow] = *text;
        if (const std::optional<int> position = row->textPositionAt(inRow)) {
            const auto [from, to] = word ? row->wordAt(*position) : std::pair{*position, *position};
            // A click sets both ends to the same position and extendSelection() then moves only
            // the focus. A word has both ends from the start.
            m_environment.selection = ChatMessageRow::TextSpan{row->message().id, from, to};
            m_selecting = !word;
        }
    }
    if (hadSelection || m_environment.selection)
        viewport()->update();
    if (word && QGuiApplication::clipboard()->supportsSelection()) {
        if (const QString chosen = selectedText(); !chosen.isEmpty())
            QGuiApplication::clipboard()->setText(chosen, QClipboard::Selection);
    }
}

void ChatMessageList::extendSelection(QPoint viewportPoint)
{
    // The position is looked up in the message where the selection began, even when the pointer is
    // over another one, so a selection never spans two messages.
    const std::optional<qsizetype> index = chosenRow();
    if (!index)
        return;
    const QPoint inRow(viewportPoint.x(),
                       viewportPoint.y() + verticalScrollBar()->value() - m_tops.value(*index));
    if (const std::optional<int> position = m_rows[std::size_t(*index)]->textPositionAt(inRow);
        position && *position != m_environment.selection->focus) {
        m_environment.selection->focus = *position;
        viewport()->update();
    }
}

std::optional<qsizetype> ChatMessageList::chosenRow() const
{
    if (!m_environment.selection)
        return std::nullopt;
    // The selection holds a message id and not an index, so it stays with its message when rows
    // are added or removed above it.
    const qint64 id = m_environment.selection->messageId;
    const auto found = std::find_if(m_rows.cbegin(), m_rows.cend(),
                                    [id](const auto &row) { return row->message().id == id; });
    if (found == m_rows.cend())
        return std::nullopt;
    return qsizetype(found - m_rows.cbegin());
}

QString ChatMessageList::selectedText() const
{
    const std::optional<qsizetype> index = chosenRow();
    const std::optional<ChatMessageRow::TextSpan> &span = m_environment.selection;
    // chosenRow() gives an index only when there is a selection, so the span is set once the first
    // test has passed. The focus may lie before the anchor after a drag backwards.
    if (!index || span->anchor == span->focus)
        return {};
    return m_rows[std::size_t(*index)]->textBetween(span->anchor, span->focus);
}

void ChatMessageList::keepSelectionShown()
{
    if (m_environment.selection && !chosenRow()) {
        m_environment.selection.reset();
        m_selecting = false;
    }
}

void ChatMessageList::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The estimates are renewed first, since relayout() uses them for the rows that are not
        // laid out yet.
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
    // unless rows that came into view moved the others or the focus ring,
    // which stays put, is drawn.
    if (measureInView() || kitPainting::showsFocusRing(this)) {
        // Nothing has moved the cards in this branch, so they are put in place by hand.
        positionCards();
        viewport()->update();
    } else {
        // QWidget::scroll() moves child widgets along with the pixels, and with them the cards.
        viewport()->scroll(dx, dy);
    }
}

void ChatMessageList::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void ChatMessageList::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void ChatMessageList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Rows laid out at another width count as unmeasured now; they give estimates until those near
    // the view are laid out again. The controller is told afterwards, when the range fits the new
    // size.
    relayout();
    m_state.scrollController().positionChanged();
}

void ChatMessageList::userScrolled()
{
    if (!m_userScrolling) {
        m_userScrolling = true;
        m_state.scrollController().onScrollNotification({Notification::Kind::start, true, 0});
    }
    // Starting the timer again with each event puts the end notification off until the wheel or
    // the keys have rested for userScrollSettleMs, so a run of events gives one start and one end.
    m_userScrollTimer.start();
}

void ChatMessageList::wheelEvent(QWheelEvent *event)
{
    // Announced before the base class moves the bar, so that the controller already knows of the
    // user's scroll when the position changes. A purely horizontal turn does not count.
    if (event->angleDelta().y() != 0 || event->pixelDelta().y() != 0)
        userScrolled();
    QAbstractScrollArea::wheelEvent(event);
}

void ChatMessageList::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        // With nothing selected the clipboard keeps its content, and the key is used up all the
        // same.
        if (const QString chosen = selectedText(); !chosen.isEmpty())
            QGuiApplication::clipboard()->setText(chosen);
        return;
    }
    if (isScrollKey(event->key()))
        userScrolled();
    // QAbstractScrollArea handles the arrow and page keys itself but not Home, End and Space, so
    // these three are turned into actions of the bar.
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
