#pragma once

#include <QObject>

#include <functional>

namespace talvane {

class ChatScrollPosition;

/// Keeps the chat's message list at its newest message while text streams in,
/// stops as soon as the user scrolls the list, resumes when the user scrolls
/// back to the end, and says when to show the jump-to-latest button.
///
/// The list view attaches its position and reports what happens to it:
/// `positionChanged` after every scroll or change of range, and the scroll
/// notifications. On the desktop a wheel, touchpad or key scroll is a user
/// scroll as much as a drag: the view reports it as a user scroll start and
/// ends it once the list is still again.
///
/// "After the next frame" means after the event loop's next turn, through the
/// frame scheduler (a zero timer unless tests give one), when the view has laid
/// out what changed. GUI thread only.
class ChatScrollController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool jumpButtonVisible READ jumpButtonVisible NOTIFY jumpButtonVisibleChanged)

public:
    /// What a scroll notification reports.
    struct Notification
    {
        enum class Kind { start, update, end };
        Kind kind = Kind::update;
        /// The user moved the list (drag, wheel, touchpad or keys), not code.
        bool byUser = false;
        /// 0 for the message list itself; nested scrolling areas report more.
        int depth = 0;
    };

    /// Runs a callback after the next frame.
    using FrameScheduler = std::function<void(QObject *context, std::function<void()> callback)>;

    static constexpr double jumpButtonDistance = 160;
    static constexpr double resumeDistance = 20;
    static constexpr int settleJumps = 5;

    explicit ChatScrollController(QObject *parent = nullptr, FrameScheduler scheduleFrame = {});
    ~ChatScrollController() override;

    /// The list's position; none detaches. It must stay valid while attached.
    void attach(ChatScrollPosition *position);

    /// Keeps the list at its end over the next frames (at most five jumps, one
    /// per frame, so content that grows while it is laid out is followed);
    /// `force` also resumes following and hides the jump button.
    void scrollToLatest(bool force = false);
    /// Stops keeping the list at its end.
    void stopFollowing();
    /// A scroll notification of the list; always false, so it travels on.
    bool onScrollNotification(const Notification &notification);
    /// The list scrolled or its range changed: updates the jump button.
    void positionChanged();
    /// Ends every scheduled pass; nothing moves afterwards.
    void dispose();

    [[nodiscard]] bool jumpButtonVisible() const { return m_jumpButton; }
    [[nodiscard]] bool following() const { return m_following; }
    [[nodiscard]] bool userScrolling() const { return m_userScrolling; }

Q_SIGNALS:
    void jumpButtonVisibleChanged(bool visible);

private:
    void updateJumpButton();
    void setJumpButton(bool visible);
    void scheduleSettle(int token, int remaining);
    void settle(int token, int remaining);

    FrameScheduler m_scheduleFrame;
    ChatScrollPosition *m_position = nullptr;
    bool m_jumpButton = false;
    bool m_following = true;
    bool m_userScrolling = false;
    int m_settleToken = 0;
    bool m_disposed = false;
    /// A settle pass waits for its frame; later requests only move the token on.
    bool m_passScheduled = false;
    int m_scheduledToken = 0;
    int m_scheduledRemaining = 0;
};

} // namespace talvane
