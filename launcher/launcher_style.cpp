/*
 * Draws a few standard icons with vector strokes and leaves every other icon to the base style.
 * Requests pass through one override, which picks the drawing function and the text colour and
 * collects the results at two scales.
 */
#include "launcher_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStyleOption>

namespace talvane {

namespace {

QPixmap chevron(int size, qreal scale, const QColor &color, bool horizontal)
{
    // The pixmap has size times scale real pixels, while the painter below works in logical units:
    // 16 at scale 2 gives 32 pixels, still drawn as 16.
    QPixmap pixmap(QSize(size, size) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // The quarter turn maps (x, y) to (size - y, x), so the right-pointing tip at (7.5, 8) lands
    // on (8, 7.5) and points down.
    if (!horizontal) {
        painter.translate(size, 0);
        painter.rotate(90);
    }
    const qreal m = size / 2.0;
    // For size 16 the two strokes span 4.5 to 7.5 and 8.5 to 11.5, centred on 8.
    for (const qreal x : {m - 3.5, m + 0.5}) {
        QPainterPath path;
        path.moveTo(x, m - 3.5);
        path.lineTo(x + 3, m);
        path.lineTo(x, m + 3.5);
        painter.drawPath(path);
    }
    return pixmap;
}

/// The line edit's clear button: a round disc with a cross cut out of it.
QPixmap clearButton(int size, qreal scale, QColor color)
{
    QPixmap pixmap(QSize(size, size) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    color.setAlphaF(0.55);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const qreal m = size / 2.0;
    painter.drawEllipse(QPointF(m, m), m - 1.5, m - 1.5);
    // Clear mode erases what the cross covers, so the pen's black never shows.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    QPen pen(Qt::black, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(m - 2.75, m - 2.75), QPointF(m + 2.75, m + 2.75));
    painter.drawLine(QPointF(m - 2.75, m + 2.75), QPointF(m + 2.75, m - 2.75));
    return pixmap;
}

} // namespace

LauncherStyle::LauncherStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

LauncherStyle::LauncherStyle(QStyle *base) : QProxyStyle(base) {}

QIcon LauncherStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                                  const QWidget *widget) const
{
    const bool chevrons = icon == SP_ToolBarHorizontalExtensionButton
                          || icon == SP_ToolBarVerticalExtensionButton;
    if (!chevrons && icon != SP_LineEditClearButton)
        return QProxyStyle::standardIcon(icon, option, widget);
    // Without an option, the default palette supplies the colour.
    const QColor color = (option ? option->palette : QPalette()).color(QPalette::ButtonText);
    QIcon result;
    for (const qreal scale : {1.0, 2.0}) {
        result.addPixmap(chevrons
                             ? chevron(16, scale, color, icon == SP_ToolBarHorizontalExtensionButton)
                             : clearButton(16, scale, color));
    }
    return result;
}

} // namespace talvane
