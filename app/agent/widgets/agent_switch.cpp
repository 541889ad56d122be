/*
 * Paints a checkable button as a sliding switch, taking its look from the checked, enabled and
 * focus states.
 */
#include "agent/widgets/agent_switch.h"

#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

#include <QPainter>

namespace talvane {

AgentSwitch::AgentSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

void AgentSwitch::paintEvent(QPaintEvent *)
{
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    // The half-pixel inset leaves room for the outline. At 51 by 31 the track is 50 by 30 and the
    // knob 26 wide, with its left edge at 2.5 when off and at 50.5 - 2 - 26 = 22.5 when on.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(kitPainting::showsFocusRing(this) ? QPen(colors.blue(), 2) : Qt::NoPen);
    painter.setBrush(isChecked() ? colors.blue() : colors.tertiaryFill());
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace talvane
