/*
 * Draws an activity indicator whose phase a timer advances while the widget is shown.
 */
#include "agent/widgets/agent_spinner.h"

#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

#include <QPainter>

namespace talvane {

AgentSpinner::AgentSpinner(int extent, QWidget *parent) : QWidget(parent)
{
    setFixedSize(extent, extent);
    m_timer.setInterval(83);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The phase runs from 0 to 11 and wraps; 12 steps of 83 ms make a turn in about one
        // second.
        m_phase = (m_phase + 1) % 12;
        update();
    });
}

void AgentSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    kitPainting::paintActivityIndicator(painter, QRectF(rect()).center(), width(), m_phase,
                                        IosColors::current().secondary());
}

void AgentSpinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void AgentSpinner::hideEvent(QHideEvent *event)
{
    // Stops the repaints while hidden; m_phase is kept, so the next show continues from the same
    // step.
    m_timer.stop();
    QWidget::hideEvent(event);
}

} // namespace talvane
