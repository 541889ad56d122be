#pragma once

#include <QObject>
#include <QRectF>
#include <QTimer>

#include <functional>
#include <optional>

namespace talvane {

class ChatScrollPosition;

/// Scrolls one message of a lazily built list into view: once the message's
/// row exists it is placed at 0.2 of the viewport (0 top, 1 bottom) and the
/// highlight ends 2 s later. Until then it looks one frame at a time: it
/// first jumps to the top of the list, then pages down one viewport per
/// frame, and gives up at the end of the list or after 40 frames (the
/// highlight then stays until another reveal or the chat changes).
///
/// A new `reveal` replaces the previous one. GUI thread only.
class MessageReveal final : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxFrames = 40;
    static constexpr int highlightMs = 2000;
    static constexpr double alignment = 0.2;
    /// The page step when the viewport has no height yet.
    static constexpr double fallbackPage = 400;

    /// The row of a message in list offsets, when it is built.
    using Locate = std::function<std::optional<QRectF>(qint64 messageId)>;
    /// Runs a callback after the next frame.
    using FrameScheduler = std::function<void(QObject *context, std::function<void()> callback)>;

    /// `viewportHeight` answers the list's visible height. Without a
    /// scheduler, frames are 16 ms apart.
    MessageReveal(ChatScrollPosition &position, Locate locate, std::function<double()> viewportHeight,
                  FrameScheduler scheduleFrame = {}, QObject *parent = nullptr);

    /// Reveals `messageId` while `wanted` answers true; `ended` runs when its
    /// highlight is over.
    void reveal(qint64 messageId, std::function<bool()> wanted, std::function<void()> ended);
    /// Frames looked at by the current reveal so far.
    [[nodiscard]] int frames() const { return m_frames; }

private:
    void step(int token);

    ChatScrollPosition &m_position;
    Locate m_locate;
    std::function<double()> m_viewportHeight;
    FrameScheduler m_scheduleFrame;
    QTimer m_highlight;
    qint64 m_messageId = 0;
    std::function<bool()> m_wanted;
    std::function<void()> m_ended;
    int m_token = 0;
    int m_frames = 0;
    bool m_wentToTop = false;
};

} // namespace talvane
