/*
 * A button that paints just a tinted icon and runs a stored action when clicked. The enabled state
 * follows from whether an action is set, and painting derives the colour from that state, so
 * setAction() is the one place that switches both.
 */
#include "ui/ios_nav_button.h"

#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

#include <QPainter>

namespace talvane {

IosNavButton::IosNavButton(const QIcon &icon, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
{
    setIcon(icon);
    setIconSize(QSize(iconExtent, iconExtent));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAction(std::move(action));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void IosNavButton::setAction(std::function<void()> action)
{
    m_action = std::move(action);
    setEnabled(bool(m_action));
}

QSize IosNavButton::sizeHint() const
{
    // The spacing decides the width here: 14 + 23 + 14 = 51, above the minimum of 44.
    return QSize(std::max(44, 14 + iconExtent + 14), 44);
}

void IosNavButton::paintEvent(QPaintEvent *)
{
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isEnabled() && isDown())
        painter.setOpacity(0.4);
    const QColor color = isEnabled() ? colors.blue() : colors.quaternaryFill();
    const QPixmap pixmap = kitPainting::tintedIcon(icon(), iconSize(), devicePixelRatioF(), color);
    // The icon is centred in logical pixels, while the source rectangle below covers the whole
    // pixmap, so one rendered at a higher density is scaled to fit.
    const QRectF target(QPointF((width() - iconExtent) / 2.0, (height() - iconExtent) / 2.0),
                        QSizeF(iconExtent, iconExtent));
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    if (kitPainting::showsFocusRing(this)) {
        // Undoes the fade of a pressed button so that the ring is drawn at full strength.
        painter.setOpacity(1);
        painter.setPen(QPen(colors.blue(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
    }
}

} // namespace talvane
