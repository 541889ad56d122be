/*
 * Draws a two-segment switch and turns clicks and keys into `requested` signals. The input
 * handlers leave m_index alone; the owner answers a request with setIndex, which stores the choice
 * and schedules a repaint. Painting and hit testing share segmentRect, so a click lands on the
 * segment that was drawn there.
 */
#include "provider/widgets/segmented_switch.h"

#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace talvane {

SegmentedSwitch::SegmentedSwitch(QString firstKey, QString secondKey, QWidget *parent)
    : QWidget(parent), m_keys{std::move(firstKey), std::move(secondKey)}
{
    setFixedHeight(34);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// `index` must be 0 or 1: segmentRect takes other values for the second segment, and keyPressEvent
// computes the opposite one from it.
void SegmentedSwitch::setIndex(int index)
{
    m_index = index;
    update();
}

QRect SegmentedSwitch::segmentRect(int index) const
{
    const int half = width() / 2;
    // The second segment takes the odd pixel: at width 241 the first is 120 wide and the second
    // 121, so together they fill the track.
    return index == 0 ? QRect(0, 0, half, height()) : QRect(half, 0, width() - half, height());
}

QSize SegmentedSwitch::sizeHint() const
{
    return QSize(240, 34);
}

void SegmentedSwitch::paintEvent(QPaintEvent *)
{
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.tertiaryFill());
    painter.drawRoundedRect(QRectF(rect()), 9, 9);
    const QRectF chosen = QRectF(segmentRect(m_index)).adjusted(2, 2, -2, -2);
    // On the dark track the surface would not stand out; the raised segment is lighter there.
    painter.setBrush(colors.dark() ? QColor(0xFF636366) : colors.surface());
    painter.drawRoundedRect(chosen, 7, 7);
    if (kitPainting::showsFocusRing(this)) {
        painter.setPen(QPen(colors.blue(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    }
    for (int i = 0; i < 2; ++i) {
        const IosTextStyle style{14, i == m_index ? QFont::DemiBold : QFont::Normal};
        painter.setFont(style.font(font()));
        painter.setPen(colors.label());
        // The labels are looked up at each paint, since only their keys are stored.
        painter.drawText(segmentRect(i), Qt::AlignCenter, T(m_keys[i]));
    }
}

void SegmentedSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    const int index = segmentRect(1).contains(event->position().toPoint()) ? 1 : 0;
    if (index != m_index)
        Q_EMIT requested(index);
}

void SegmentedSwitch::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right || event->key() == Qt::Key_Space) {
        // 1 - m_index turns 0 into 1 and 1 into 0, so all three keys ask for the other segment.
        Q_EMIT requested(1 - m_index);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace talvane
