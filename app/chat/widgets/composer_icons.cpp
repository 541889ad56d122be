/*
 * Draws each icon from fractions of its box width, so the same shapes serve any size. paint()
 * draws straight onto a given painter in a chosen colour, and icon() uses it to fill a pixmap for
 * places that need a QIcon.
 */
#include "chat/widgets/composer_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace talvane::composerIcons {

// The box is expected to be square: lengths in both directions derive from its width, so in a
// flatter box the shapes would run over the lower edge. The painter's state is saved and restored,
// which lets the cases change pen and brush freely.
void paint(QPainter &painter, Icon icon, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = box.width();
    // The stroke grows with the icon but does not fall below 1.2: a box of 28 gives 2, while one
    // of 14 would give 1 and gets 1.2.
    const qreal line = std::max<qreal>(1.2, s / 14);
    QPen pen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    // A stroke is centred on its path, so an outline drawn on the box edge would spill half its
    // width outside.
    const QRectF inner = box.adjusted(line, line, -line, -line);
    switch (icon) {
    case Icon::plusCircle:
        painter.drawEllipse(inner);
        painter.drawLine(QPointF(c.x() - s * 0.22, c.y()), QPointF(c.x() + s * 0.22, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - s * 0.22), QPointF(c.x(), c.y() + s * 0.22));
        break;
    case Icon::crossCircle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Filled without an outline, so it can use the whole box. The cross on it is white
        // whatever colour was passed.
        painter.drawEllipse(box);
        QColor cross = Qt::white;
        painter.setPen(QPen(cross, line * 1.1, Qt::SolidLine, Qt::RoundCap));
        const qreal d = s * 0.17;
        painter.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
        painter.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
        break;
    }
    case Icon::stop:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(c.x() - s * 0.2, c.y() - s * 0.2, s * 0.4, s * 0.4), s * 0.06,
                                s * 0.06);
        break;
    case Icon::microphone: {
        const QRectF capsule(c.x() - s * 0.14, box.top() + s * 0.08, s * 0.28, s * 0.5);
        painter.drawRoundedRect(capsule, s * 0.14, s * 0.14);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 180 and sweeping 180 gives the lower half, whose lowest point is at 0.2 +
        // 0.52 = 0.72 of the size, exactly where the stem begins.
        painter.drawArc(QRectF(c.x() - s * 0.26, box.top() + s * 0.2, s * 0.52, s * 0.52), 180 * 16,
                        180 * 16);
        painter.drawLine(QPointF(c.x(), box.top() + s * 0.72), QPointF(c.x(), box.top() + s * 0.9));
        painter.drawLine(QPointF(c.x() - s * 0.14, box.top() + s * 0.9),
                         QPointF(c.x() + s * 0.14, box.top() + s * 0.9));
        break;
    }
    case Icon::keyboard: {
        const QRectF body(box.left() + s * 0.06, c.y() - s * 0.3, s * 0.88, s * 0.6);
        painter.drawRoundedRect(body, s * 0.08, s * 0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const qreal key = s * 0.09;
        for (int row = 0; row < 2; ++row) {
            for (int col = 0; col < 5; ++col)
                painter.drawRect(QRectF(body.left() + s * 0.1 + col * s * 0.145,
                                        body.top() + s * 0.1 + row * s * 0.14, key, key));
        }
        painter.drawRect(QRectF(body.left() + s * 0.25, body.bottom() - s * 0.17, s * 0.38, key));
        break;
    }
    case Icon::photo: {
        const QRectF frame(box.left() + s * 0.08, box.top() + s * 0.18, s * 0.84, s * 0.64);
        painter.drawRoundedRect(frame, s * 0.08, s * 0.08);
        painter.drawEllipse(QPointF(frame.left() + s * 0.22, frame.top() + s * 0.2), s * 0.07, s * 0.07);
        QPainterPath hills;
        // The path stays open along the bottom and is stroked with no brush, so the hills appear
        // as an outline.
        hills.moveTo(frame.left() + s * 0.04, frame.bottom() - s * 0.06);
        hills.lineTo(frame.left() + s * 0.32, frame.top() + s * 0.32);
        hills.lineTo(frame.left() + s * 0.52, frame.bottom() - s * 0.18);
        hills.lineTo(frame.left() + s * 0.62, frame.top() + s * 0.4);
        hills.lineTo(frame.right() - s * 0.04, frame.bottom() - s * 0.06);
        painter.drawPath(hills);
        break;
    }
    case Icon::document:
    case Icon::richDocument: {
        QPainterPath page;
        const qreal l = box.left() + s * 0.18, r = box.right() - s * 0.18;
        const qreal t = box.top() + s * 0.08, b = box.bottom() - s * 0.08;
        page.moveTo(l, t);
        // Stopping 0.2 short of the right edge and continuing 0.2 lower cuts off the upper right
        // corner.
        page.lineTo(r - s * 0.2, t);
        page.lineTo(r, t + s * 0.2);
        page.lineTo(r, b);
        page.lineTo(l, b);
        page.closeSubpath();
        painter.drawPath(page);
        // Lines sit at 0.38, 0.54 and, for the plain document, 0.70 below the page's top. The rich
        // one gives up the third and has a filled block instead, which ends at 0.26 and so stays
        // clear of the first line.
        const int lines = icon == Icon::richDocument ? 2 : 3;
        for (int i = 0; i < lines; ++i) {
            const qreal y = t + s * (0.38 + i * 0.16);
            painter.drawLine(QPointF(l + s * 0.12, y), QPointF(r - s * 0.12, y));
        }
        if (icon == Icon::richDocument) {
            painter.setBrush(color);
            painter.drawRect(QRectF(l + s * 0.12, t + s * 0.12, s * 0.18, s * 0.14));
        }
        break;
    }
    case Icon::copy: {
        const qreal w = s * 0.56;
        painter.drawRoundedRect(QRectF(box.left() + s * 0.1, box.top() + s * 0.1, w, w), s * 0.08,
                                s * 0.08);
        // The front sheet is filled and drawn second, so it hides the overlapped part of the back
        // one. Together they span 0.1 to 0.9 of the box.
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(box.left() + s * 0.34, box.top() + s * 0.34, w, w), s * 0.08,
                                s * 0.08);
        break;
    }
    case Icon::chevronLeft:
        // Both strokes meet at the same left point, where the round caps close the joint.
        painter.drawLine(QPointF(c.x() + s * 0.12, box.top() + s * 0.14),
                         QPointF(c.x() - s * 0.2, c.y()));
        painter.drawLine(QPointF(c.x() - s * 0.2, c.y()),
                         QPointF(c.x() + s * 0.12, box.bottom() - s * 0.14));
        break;
    }
    painter.restore();
}

QIcon icon(Icon icon)
{
    // Drawn large so that smaller sizes are scaled down rather than up; the stroke here is 96 /
    // 14, about 6.9.
    constexpr int extent = 96;
    QPixmap pixmap(extent, extent);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, icon, QRectF(0, 0, extent, extent), Qt::black);
    // Painting has to end before the pixmap is passed on, because QIcon shares its data.
    painter.end();
    return QIcon(pixmap);
}

} // namespace talvane::composerIcons
