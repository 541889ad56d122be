/*
 * Draws the kit's shared shapes from plain arguments, mostly in logical pixels, with the device
 * pixel ratio passed in where sharpness depends on it. Helpers that change a caller's painter save
 * and restore its state. The one thing kept between calls is the icon cache in strokedLineIcon,
 * whose black icons tintedIcon can recolour.
 */
#include "ui/kit_painting.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QWidget>

#include <cmath>

namespace talvane::kitPainting {

qreal hairlineWidth(qreal devicePixelRatio)
{
    return 1.0 / std::max<qreal>(devicePixelRatio, 1.0);
}

qreal snapToPixelCentre(qreal coordinate, qreal devicePixelRatio)
{
    // Ratios below 1 count as 1. At ratio 2, coordinate 58 becomes (116 + 0.5) / 2 = 58.25; at
    // ratio 1 it becomes 58.5.
    const qreal ratio = std::max<qreal>(devicePixelRatio, 1.0);
    return (std::floor(coordinate * ratio) + 0.5) / ratio;
}

void drawHorizontalHairline(QPainter &painter, qreal x1, qreal x2, qreal y, const QColor &color,
                            qreal devicePixelRatio)
{
    painter.save();
    // Antialiasing could spread the line over neighbouring pixel rows and blur it.
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(color, hairlineWidth(devicePixelRatio));
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    const qreal snapped = snapToPixelCentre(y, devicePixelRatio);
    painter.drawLine(QPointF(x1, snapped), QPointF(x2, snapped));
    painter.restore();
}

QPixmap tintedIcon(const QIcon &icon, QSize size, qreal devicePixelRatio, const QColor &color)
{
    QPixmap pixmap = icon.pixmap(size, devicePixelRatio);
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    // SourceIn takes the colour from the fill and multiplies its alpha by the alpha already in the
    // pixmap, so the icon's shape survives.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in logical units while size() is in device pixels, hence the division: 60
    // pixels at ratio 2 fill 30 units.
    painter.fillRect(QRectF(QPointF(), QSizeF(pixmap.size()) / pixmap.devicePixelRatio()), color);
    return pixmap;
}

void paintActivityIndicator(QPainter &painter, QPointF centre, qreal extent, int phase,
                            const QColor &color)
{
    constexpr int spokes = 12;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    const qreal radius = extent / 2;
    for (int i = 0; i < spokes; ++i) {
        // The second modulo keeps the distance in 0 to 11 when phase - i is negative: phase 0 and
        // spoke 1 give 11, the faintest spoke, at a quarter of the colour's alpha.
        const int behind = ((phase - i) % spokes + spokes) % spokes;
        QColor spoke = color;
        spoke.setAlphaF(float(color.alphaF() * (1.0 - 0.75 * behind / (spokes - 1))));
        QPen pen(spoke, extent / 10);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const qreal angle = 2 * M_PI * i / spokes;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(direction * radius * 0.45, direction * radius * 0.9);
    }
    painter.restore();
}

QIcon strokedLineIcon(const QString &shapes)
{
    // The cache has no lock and holds pixmap icons, so call this on the GUI thread only.
    static QHash<QString, QIcon> cache;
    const auto found = cache.constFind(shapes);
    if (found != cache.cend())
        return *found;
    const QString svg =
        QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                       "stroke='#000' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>")
        + shapes + QStringLiteral("</svg>");
    QSvgRenderer renderer(svg.toUtf8());
    QIcon result;
    for (const int extent : {24, 48, 96}) {
        QPixmap pixmap(extent, extent);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        result.addPixmap(pixmap);
    }
    cache.insert(shapes, result);
    return result;
}

bool showsFocusRing(const QWidget *widget)
{
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintSoftShadow(QPainter &painter, const QRectF &shape, qreal radius, const QColor &color,
                     QPointF offset, qreal blur)
{
    // At least one step, so a blur of 0 does not divide by zero. A blur of 24 gives 12 layers that
    // grow the shape by 12 down to 1.
    const int steps = std::max(1, int(std::ceil(blur / 2)));
    const qreal alphaPerStep = color.alphaF() / steps;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = steps; i >= 1; --i) {
        const qreal spread = blur * i / (2.0 * steps);
        QColor layer = color;
        layer.setAlphaF(float(alphaPerStep));
        painter.setBrush(layer);
        const QRectF grown = shape.translated(offset).adjusted(-spread, -spread, spread, spread);
        // The layers overlap, so opacity builds up towards the shape; the radius grows with the
        // spread to keep the corners concentric.
        painter.drawRoundedRect(grown, radius + spread, radius + spread);
    }
    painter.restore();
}

} // namespace talvane::kitPainting
