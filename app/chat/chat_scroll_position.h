#pragma once

namespace talvane {

/// The scroll position of a message list as the scroll controller sees it:
/// offsets in pixels from the oldest message (0) to the newest (`maxOffset`).
/// The list's view implements it; the controller never owns it.
class ChatScrollPosition
{
public:
    virtual ~ChatScrollPosition() = default;
    [[nodiscard]] virtual double offset() const = 0;
    [[nodiscard]] virtual double maxOffset() const = 0;
    virtual void jumpTo(double offset) = 0;
    /// The distance from the visible part to the end of the list (never negative).
    [[nodiscard]] double extentAfter() const
    {
        const double after = maxOffset() - offset();
        return after > 0 ? after : 0;
    }
};

} // namespace talvane
