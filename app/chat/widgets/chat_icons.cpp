/*
 * Turns a ChatIcon value into a QIcon whose engine draws lines and curves for the size asked for,
 * so no bitmap is stored or enlarged. chatIcon() makes the engine and gives it to the QIcon; Qt
 * then calls paint() for a painter of its own, or pixmap(), which prepares a transparent image and
 * goes through the same paint(). paint() sets up the grid, the pen and an empty brush, and draw()
 * picks the shapes. The icon value is the engine's only state, and the mode and state arguments do
 * not change the picture.
 */
#include "chat/widgets/chat_icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace talvane {

namespace {

/// Draws one icon on a 24 by 24 grid scaled to the requested rectangle.
class ChatIconEngine final : public QIconEngine
{
public:
    explicit ChatIconEngine(ChatIcon icon) : m_icon(icon) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        // Width and height are scaled separately, so a rectangle that is not square stretches the
        // icon. The pen is scaled as well: at 48 by 48 pixels the factor is 2 and the 1.8 line
        // becomes 3.6 pixels wide.
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        QPen pen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        draw(*painter);
        painter->restore();
    }

    [[nodiscard]] QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap image(size);
        // A new QPixmap has undefined content, so it is cleared before the strokes go on it.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return image;
    }

    [[nodiscard]] QIconEngine *clone() const override { return new ChatIconEngine(m_icon); }

private:
    void draw(QPainter &p) const
    {
        switch (m_icon) {
        case ChatIcon::more:
            p.setBrush(Qt::black);
            // The dots are filled, unlike the other icons; the restore() in paint() takes the
            // brush back.
            for (const qreal x : {5.0, 12.0, 19.0})
                p.drawEllipse(QPointF(x, 12), 1.7, 1.7);
            break;
        case ChatIcon::menu:
            for (const qreal y : {6.0, 12.0, 18.0})
                p.drawLine(QPointF(4, y), QPointF(20, y));
            break;
        case ChatIcon::chevronDown:
            p.drawPolyline(QPolygonF({{6, 9}, {12, 15}, {18, 9}}));
            break;
        case ChatIcon::compose:
            p.drawPolyline(QPolygonF({{11, 4}, {4, 4}, {4, 20}, {20, 20}, {20, 13}}));
            p.drawLine(QPointF(10, 14), QPointF(20, 4));
            break;
        case ChatIcon::switchModel:
            // drawArc() counts in sixteenths of a degree, counterclockwise from three o'clock. The
            // arcs cover 30 to 180 and 210 to 360 degrees, which leaves two gaps of 30 degrees
            // next to the arrow heads.
            p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 150 * 16);
            p.drawArc(QRectF(4, 4, 16, 16), 210 * 16, 150 * 16);
            p.drawPolyline(QPolygonF({{16, 3}, {19, 7}, {15, 8}}));
            p.drawPolyline(QPolygonF({{8, 21}, {5, 17}, {9, 16}}));
            break;
        case ChatIcon::folder:
            p.drawPolygon(QPolygonF({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}}));
            break;
        case ChatIcon::bubble:
            p.drawRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
            p.drawPolyline(QPolygonF({{8, 17}, {7, 21}, {12, 17}}));
            break;
        case ChatIcon::gear:
            p.drawEllipse(QPointF(12, 12), 3, 3);
            p.drawEllipse(QPointF(12, 12), 7, 7);
            for (int i = 0; i < 8; ++i) {
                // The lines stand 45 degrees apart and begin on the outer circle. For i = 2 the
                // angle is a quarter turn, and the line runs from (12, 19) to (12, 21.5), as y
                // grows downwards.
                const qreal a = i * M_PI / 4;
                p.drawLine(QPointF(12 + 7 * std::cos(a), 12 + 7 * std::sin(a)),
                           QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
            }
            break;
        case ChatIcon::globe:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawEllipse(QPointF(12, 12), 4, 9);
            p.drawLine(QPointF(3, 12), QPointF(21, 12));
            break;
        case ChatIcon::speaker:
            p.drawPolygon(QPolygonF({{4, 9}, {8, 9}, {13, 5}, {13, 19}, {8, 15}, {4, 15}}));
            p.drawArc(QRectF(11, 8, 8, 8), -60 * 16, 120 * 16);
            break;
        case ChatIcon::sparkles: {
            // Four curves join the tips and end where they began. Their control points lie close
            // to the middle (10, 11), which pulls the sides inwards.
            QPainterPath star;
            star.moveTo(10, 3);
            star.quadTo(11, 10, 17, 11);
            star.quadTo(11, 12, 10, 19);
            star.quadTo(9, 12, 3, 11);
            star.quadTo(9, 10, 10, 3);
            p.drawPath(star);
            p.drawLine(QPointF(18, 3), QPointF(18, 8));
            p.drawLine(QPointF(15.5, 5.5), QPointF(20.5, 5.5));
            break;
        }
        case ChatIcon::twoBubbles:
            p.drawRoundedRect(QRectF(2, 4, 13, 10), 3, 3);
            p.drawRoundedRect(QRectF(9, 10, 13, 10), 3, 3);
            break;
        case ChatIcon::arrowDown:
            p.drawLine(QPointF(12, 4), QPointF(12, 20));
            p.drawPolyline(QPolygonF({{6, 14}, {12, 20}, {18, 14}}));
            break;
        case ChatIcon::back:
            p.drawPolyline(QPolygonF({{15, 5}, {8, 12}, {15, 19}}));
            break;
        case ChatIcon::check:
            p.drawPolyline(QPolygonF({{4, 12}, {10, 18}, {20, 6}}));
            break;
        }
    }

    ChatIcon m_icon;
};

} // namespace

QIcon chatIcon(ChatIcon icon)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new ChatIconEngine(icon));
}

} // namespace talvane
