/*
 * Draws a small icon button itself and runs a callback when it is clicked. The constructor sets up
 * icon, texts and click handling, and the event handlers keep the painting and the translated
 * texts current.
 */
#include "agent/widgets/agent_file_action_button.h"

#include "agent/widgets/agent_icons.h"
#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

#include <QEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace talvane {

AgentFileActionButton::AgentFileActionButton(std::function<void()> onPressed, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(u"agent-file-action"_s);
    setIcon(agentIcon(AgentIcon::folder));
    setToolTip(T(u"i18n.agent_open_folder"_s));
    setAccessibleName(toolTip());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    // The callback lives in the connection and goes with the button. An empty one makes a click do
    // nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(onPressed)] {
        if (action)
            action();
    });
}

void AgentFileActionButton::paintEvent(QPaintEvent *)
{
    // Read on each paint, so a repaint is enough to pick up changed colours.
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (kitPainting::showsFocusRing(this)) {
        painter.setPen(QPen(colors.blue(), 2));
        // Moving in by one pixel keeps the two-pixel line inside the button.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    QColor color = colors.blue();
    if (isDown())
        color.setAlphaF(0.5f);
    const QSize extent(iconExtent, iconExtent);
    // Centres the icon: (36 - 20) / 2 leaves 8 pixels on each side.
    const QRect box(QPoint((width() - iconExtent) / 2, (height() - iconExtent) / 2), extent);
    painter.drawPixmap(box, kitPainting::tintedIcon(icon(), extent, devicePixelRatioF(), color));
}

void AgentFileActionButton::changeEvent(QEvent *event)
{
    // The texts were stored already translated, so they must be looked up again.
    if (event->type() == QEvent::LanguageChange) {
        setToolTip(T(u"i18n.agent_open_folder"_s));
        setAccessibleName(toolTip());
    }
    QAbstractButton::changeEvent(event);
}

} // namespace talvane
