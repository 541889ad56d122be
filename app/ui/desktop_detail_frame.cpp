/*
 * Paints the page background over its whole area and keeps one page widget in a centred column,
 * recomputed on every resize.
 */
#include "ui/desktop_detail_frame.h"

#include "ui/ios_colors.h"

#include <QPainter>

namespace talvane {

DesktopDetailFrame::DesktopDetailFrame(QWidget *content, QWidget *parent)
    : QWidget(parent), m_content(content)
{
    m_content->setParent(this);
    m_content->setGeometry(contentGeometry(size()));
}

QRect DesktopDetailFrame::contentGeometry(QSize size)
{
    // A frame 1200 wide gives the page 920 with 140 on the left; one 800 wide gives it all 800.
    const int width = std::min(size.width(), maxContentWidth);
    return QRect((size.width() - width) / 2, 0, width, size.height());
}

QSize DesktopDetailFrame::sizeHint() const
{
    // Bounds the width alone; the huge second value leaves the height as the page wants it.
    return m_content->sizeHint().boundedTo(QSize(maxContentWidth, QWIDGETSIZE_MAX));
}

void DesktopDetailFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), IosColors::current().background());
}

void DesktopDetailFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_content->setGeometry(contentGeometry(size()));
}

} // namespace talvane
