#pragma once

#include <QWidget>

namespace talvane {

/// A chat bubble around `content`: corner radius 6, inner spacing 14 left,
/// 11 top, 14 right, 9 bottom, in the user's or the assistant's bubble colour,
/// with a tail (an 8 by 8 square turned by 45 degrees, 16 below the top) that
/// sticks out by 3 on the right for the user and on the left for the
/// assistant. The widget keeps room for the tail beside the bubble.
class IosChatBubble final : public QWidget
{
    Q_OBJECT

public:
    /// Room kept on the tail's side so the turned square is never clipped.
    static constexpr int tailRoom = 5;

    IosChatBubble(bool isUser, QWidget *content, QWidget *parent = nullptr);

    [[nodiscard]] bool isUser() const { return m_isUser; }
    [[nodiscard]] QWidget *content() const { return m_content; }
    /// The bubble's body inside the widget (without the tail).
    [[nodiscard]] QRectF bodyRect() const;
    /// The tail's square before it is turned, centred where it is drawn.
    [[nodiscard]] QRectF tailSquare() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_isUser;
    QWidget *m_content;
};

} // namespace talvane
