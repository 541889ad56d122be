/*
 * Moves the message list to its end in a short run of jumps, one per scheduled frame, and gives
 * way while the user scrolls. Each accepted request takes a new settle token, and a pass does
 * nothing once its token is out of date, so raising the number is how a user scroll, stopFollowing
 * and dispose cancel a run. A single pass waits at a time, however many requests arrive, and it
 * uses the latest token and count.
 */
#include "chat/chat_scroll_controller.h"

#include "chat/chat_scroll_position.h"

#include <QTimer>

namespace talvane {

ChatScrollController::ChatScrollController(QObject *parent, FrameScheduler scheduleFrame)
    : QObject(parent), m_scheduleFrame(std::move(scheduleFrame))
{
    if (!m_scheduleFrame) {
        m_scheduleFrame = [](QObject *context, std::function<void()> callback) {
            QTimer::singleShot(0, context, std::move(callback));
        };
    }
}

ChatScrollController::~ChatScrollController() = default;

void ChatScrollController::attach(ChatScrollPosition *position)
{
    m_position = position;
    updateJumpButton();
}

void ChatScrollController::scrollToLatest(bool force)
{
    if (m_disposed)
        return;
    if (force) {
        setJumpButton(false);
        m_userScrolling = false;
        m_following = true;
    }
    if (!m_following || m_userScrolling) {
        // The list may have grown without moving, so only the button is refreshed, once the view
        // has laid out the change.
        m_scheduleFrame(this, [this] {
            if (!m_disposed)
                updateJumpButton();
        });
        return;
    }
    scheduleSettle(++m_settleToken, settleJumps);
}

void ChatScrollController::scheduleSettle(int token, int remaining)
{
    m_scheduledToken = token;
    m_scheduledRemaining = remaining;
    // Pieces that stream in faster than frames only replace the waiting pass.
    if (m_passScheduled)
        return;
    m_passScheduled = true;
    m_scheduleFrame(this, [this] {
        // Cleared first, because settle may schedule the next pass, which this flag would
        // otherwise turn away.
        m_passScheduled = false;
        settle(m_scheduledToken, m_scheduledRemaining);
    });
}

void ChatScrollController::settle(int token, int remaining)
{
    if (m_disposed || token != m_settleToken || !m_following || m_userScrolling || !m_position)
        return;
    // The first pass, with 5 remaining, jumps unconditionally; the passes at 4 to 1 stop once at
    // most 1 pixel is left below.
    if (remaining < settleJumps && m_position->extentAfter() <= 1) {
        updateJumpButton();
        return;
    }
    m_position->jumpTo(m_position->maxOffset());
    updateJumpButton();
    if (remaining - 1 > 0)
        scheduleSettle(token, remaining - 1);
}

void ChatScrollController::stopFollowing()
{
    m_userScrolling = false;
    m_following = false;
    ++m_settleToken;
}

bool ChatScrollController::onScrollNotification(const Notification &notification)
{
    if (m_disposed || notification.depth != 0)
        return false;
    using Kind = Notification::Kind;
    if ((notification.kind == Kind::start || notification.kind == Kind::update) && notification.byUser) {
        m_userScrolling = true;
        m_following = false;
        ++m_settleToken;
    } else if (notification.kind == Kind::end && m_userScrolling) {
        m_userScrolling = false;
        // Stopping 20 pixels from the end resumes following, 21 does not, and without a position
        // it stays off.
        m_following = m_position && m_position->extentAfter() <= resumeDistance;
        if (m_following)
            scrollToLatest();
    }
    return false;
}

void ChatScrollController::positionChanged()
{
    if (!m_disposed)
        updateJumpButton();
}

void ChatScrollController::dispose()
{
    m_disposed = true;
    ++m_settleToken;
    m_position = nullptr;
}

void ChatScrollController::updateJumpButton()
{
    setJumpButton(m_position && m_position->extentAfter() > jumpButtonDistance);
}

void ChatScrollController::setJumpButton(bool visible)
{
    if (m_jumpButton == visible)
        return;
    m_jumpButton = visible;
    Q_EMIT jumpButtonVisibleChanged(visible);
}

} // namespace talvane
