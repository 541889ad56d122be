/*
 * Finds a message's row by stepping through the list frame by frame, since a row can be located
 * only once it is built. Each step either places the row and starts the highlight timer, or
 * scrolls on and schedules the next step. A token ties the scheduled steps to the reveal that
 * started them.
 */
#include "chat/message_reveal.h"

#include "chat/chat_scroll_position.h"

#include <QPointer>

#include <algorithm>

namespace talvane {

MessageReveal::MessageReveal(ChatScrollPosition &position, Locate locate,
                             std::function<double()> viewportHeight, FrameScheduler scheduleFrame,
                             QObject *parent)
    : QObject(parent), m_position(position), m_locate(std::move(locate)),
      m_viewportHeight(std::move(viewportHeight)), m_scheduleFrame(std::move(scheduleFrame))
{
    if (!m_scheduleFrame) {
        m_scheduleFrame = [](QObject *context, std::function<void()> callback) {
            QTimer::singleShot(16, context, std::move(callback));
        };
    }
    m_highlight.setSingleShot(true);
    m_highlight.setInterval(highlightMs);
    connect(&m_highlight, &QTimer::timeout, this, [this] {
        if (m_wanted && m_wanted() && m_ended)
            m_ended();
    });
}

void MessageReveal::reveal(qint64 messageId, std::function<bool()> wanted, std::function<void()> ended)
{
    m_highlight.stop();
    m_messageId = messageId;
    m_wanted = std::move(wanted);
    m_ended = std::move(ended);
    m_frames = 0;
    m_wentToTop = false;
    // Frames already scheduled cannot be withdrawn; raising the token makes them return without
    // effect.
    const int token = ++m_token;
    m_scheduleFrame(this, [this, token] { step(token); });
}

void MessageReveal::step(int token)
{
    if (token != m_token || !m_wanted || !m_wanted())
        return;
    ++m_frames;
    if (const std::optional<QRectF> row = m_locate(m_messageId)) {
        const double viewport = m_viewportHeight();
        // A row at 1000 with height 100 in a viewport of 600 gives 1000 - 0.2 * 500 = 900. A row
        // taller than the viewport starts at its top edge.
        const double target = row->top() - alignment * std::max(0.0, viewport - row->height());
        m_position.jumpTo(std::clamp(target, 0.0, m_position.maxOffset()));
        m_highlight.start();
        return;
    }
    const double offset = m_position.offset();
    if (!m_wentToTop && offset > 0) {
        m_wentToTop = true;
        m_position.jumpTo(0);
    } else {
        // Also set when the list already stood at the top, or the next step would jump back there
        // instead of paging on.
        m_wentToTop = true;
        const double height = m_viewportHeight();
        const double page = std::clamp(offset + (height > 0 ? height : fallbackPage), 0.0,
                                       m_position.maxOffset());
        // The clamp left no room to move, so the end is reached.
        if (page <= offset)
            return;
        m_position.jumpTo(page);
    }
    if (m_frames < maxFrames)
        m_scheduleFrame(this, [this, token] { step(token); });
}

} // namespace talvane
