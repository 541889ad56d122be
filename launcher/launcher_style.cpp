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
    QPixmap pixmap(QSize(size, size) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    if (!horizontal) {
        painter.translate(size, 0);
        painter.rotate(90);
    }
    const qreal m = size / 2.0;
    for (const qreal x : {m - 3.5, m + 0.5}) {
        QPainterPath path;
        path.moveTo(x, m - 3.5);
        path.lineTo(x + 3, m);
        path.lineTo(x, m + 3.5);
        painter.drawPath(path);
    }
    return pixmap;
}

} // namespace

LauncherStyle::LauncherStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

LauncherStyle::LauncherStyle(QStyle *base) : QProxyStyle(base) {}

QIcon LauncherStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                                  const QWidget *widget) const
{
    if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton)
        return QProxyStyle::standardIcon(icon, option, widget);
    const QColor color = (option ? option->palette : QPalette()).color(QPalette::ButtonText);
    const bool horizontal = icon == SP_ToolBarHorizontalExtensionButton;
    QIcon result;
    for (const qreal scale : {1.0, 2.0})
        result.addPixmap(chevron(16, scale, color, horizontal));
    return result;
}

} // namespace talvane
