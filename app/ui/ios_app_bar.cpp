/*
 * Builds a page's top bar as one row: an optional leading slot, a stretching title or substitute
 * widget, then the actions. The background is kept as a role, not a colour, and resolved against
 * the current palette at each paint, so a skin change needs just a repaint.
 */
#include "ui/ios_app_bar.h"

#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QHBoxLayout>
#include <QPainter>

namespace talvane {

IosAppBar::IosAppBar(const QString &titleKey, const QList<QWidget *> &actions, IosColorRole background,
                     QWidget *leading, QWidget *titleWidget, QWidget *parent)
    : QWidget(parent), m_background(background ? background : &IosColors::surface)
{
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    // The leading slot brings its own room and starts flush with the edge; without it the title is
    // inset by 16.
    layout->setContentsMargins(leading ? 0 : 16, 0, 4, 0);
    layout->setSpacing(0);
    if (leading) {
        auto *slot = new QWidget(this);
        slot->setFixedWidth(leadingWidth);
        auto *slotLayout = new QHBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        slotLayout->addWidget(leading, 0, Qt::AlignCenter);
        layout->addWidget(slot);
    }
    if (titleWidget) {
        // On this path m_title stays null, so titleLabel() answers null.
        layout->addWidget(titleWidget, 1);
    } else {
        m_title = new IosLabel(titleKey, {titleSize, QFont::DemiBold, &IosColors::label}, this);
        // Ignored keeps a long title from widening the bar; the stretch gives it what the actions
        // leave, and the label elides.
        m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        layout->addWidget(m_title, 1);
    }
    for (QWidget *action : actions)
        layout->addWidget(action);
}

QColor IosAppBar::backgroundColor() const
{
    return (IosColors::current().*m_background)();
}

void IosAppBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
    const qreal hairline = kitPainting::hairlineWidth(devicePixelRatioF());
    kitPainting::drawHorizontalHairline(painter, 0, width(), height() - hairline / 2,
                                        IosColors::current().separator(), devicePixelRatioF());
}

IosAppBar *iosAppBar(const QString &titleKey, const QList<QWidget *> &actions, IosColorRole background,
                     QWidget *leading, QWidget *titleWidget)
{
    return new IosAppBar(titleKey, actions, background, leading, titleWidget);
}

} // namespace talvane
