/*
 * Paints one icon, tinted and centred, at a fixed logical size.
 */
#include "provider/widgets/tinted_icon_view.h"

#include "ui/kit_painting.h"

#include <QPainter>

namespace talvane {

TintedIconView::TintedIconView(const QIcon &icon, IosColorRole color, int extent, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_color(color), m_extent(extent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(extent, extent);
}

void TintedIconView::setColor(IosColorRole color)
{
    m_color = color;
    update();
}

void TintedIconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // m_color points to a member function of IosColors, so the colour is resolved against the
    // current palette at each paint.
    const QColor color = (IosColors::current().*m_color)();
    const QPixmap pixmap = kitPainting::tintedIcon(m_icon, QSize(m_extent, m_extent),
                                                   devicePixelRatioF(), color);
    // Dividing by 2.0 keeps half pixels: width 25 with extent 20 starts at 2.5.
    painter.drawPixmap(QPointF((width() - m_extent) / 2.0, (height() - m_extent) / 2.0), pixmap);
}

} // namespace talvane
