/*
 * Wraps a content widget in a painted bubble. The layout margins and the body rectangle both
 * reserve tailRoom on the same side, the right for the user, so they must change together.
 */
#include "ui/ios_chat_bubble.h"

#include "ui/ios_colors.h"

#include <QPainter>
#include <QVBoxLayout>

namespace talvane {

IosChatBubble::IosChatBubble(bool isUser, QWidget *content, QWidget *parent)
    : QWidget(parent), m_isUser(isUser), m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14 + (isUser ? 0 : tailRoom), 11, 14 + (isUser ? tailRoom : 0), 9);
    layout->addWidget(content);
}

QRectF IosChatBubble::bodyRect() const
{
    return QRectF(rect()).adjusted(m_isUser ? 0 : tailRoom, 0, m_isUser ? -tailRoom : 0, 0);
}

// For a user bubble 200 wide the body ends at 195 and the square spans 190 to 198. Turned around
// its centre at 194, it reaches about 199.7, just inside the widget.
QRectF IosChatBubble::tailSquare() const
{
    const QRectF body = bodyRect();
    // Positioned 16 below the top with its outer side 3 beyond the body's edge.
    const qreal left = m_isUser ? body.right() + 3 - 8 : body.left() - 3;
    return QRectF(left, body.top() + 16, 8, 8);
}

void IosChatBubble::paintEvent(QPaintEvent *)
{
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_isUser ? colors.userBubble() : colors.assistantBubble());
    painter.drawRoundedRect(bodyRect(), 6, 6);
    const QRectF tail = tailSquare();
    // Moving the origin to the centre first makes the rotation turn the square in place.
    painter.translate(tail.center());
    painter.rotate(45);
    painter.drawRect(QRectF(-4, -4, 8, 8));
}

} // namespace talvane
