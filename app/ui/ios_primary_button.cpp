/*
 * A filled button that keeps its label as a key and its action as a function. setLabel() stores
 * the key beside the looked-up text, so a language change can look it up again; setAction()
 * couples the enabled state to the action, and painting picks fill and text colours from that
 * state.
 */
#include "ui/ios_primary_button.h"

#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QEvent>
#include <QPainter>

namespace talvane {

namespace {

// Shared by sizeHint() and paintEvent(), so the measured width fits the painted font. Its colour
// is not used, as the pen is set separately.
const IosTextStyle labelStyle{16, QFont::DemiBold};

} // namespace

IosPrimaryButton::IosPrimaryButton(const QString &labelKey, std::function<void()> action,
                                   QWidget *parent)
    : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(50);
    setCursor(Qt::PointingHandCursor);
    setLabel(labelKey);
    setAction(std::move(action));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void IosPrimaryButton::setLabel(const QString &key)
{
    m_key = key;
    setText(T(key));
}

void IosPrimaryButton::setAction(std::function<void()> action)
{
    m_action = std::move(action);
    setEnabled(bool(m_action));
}

QSize IosPrimaryButton::sizeHint() const
{
    const QFontMetrics metrics(labelStyle.font(font()));
    // Leaves 16 on each side of the text: a label 100 wide asks for 132. Painting elides later, at
    // 8 from each side.
    return QSize(metrics.horizontalAdvance(text()) + 32, 50);
}

void IosPrimaryButton::paintEvent(QPaintEvent *)
{
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (isEnabled() && isDown())
        painter.setOpacity(0.4);
    painter.setBrush(isEnabled() ? colors.blue() : colors.tertiaryFill());
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    // The pressed fade applies to the fill alone; ring and label stay fully opaque.
    painter.setOpacity(1);
    if (kitPainting::showsFocusRing(this)) {
        painter.setPen(QPen(colors.label(), 2));
        painter.setBrush(Qt::NoBrush);
        // Half of the pen's width of 2 falls outside the path, so an inset of 1 with radius 11
        // puts the ring's outer edge on the button's own outline.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
    }
    painter.setFont(labelStyle.font(font()));
    painter.setPen(isEnabled() ? colors.onAccent() : colors.secondary());
    const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideRight, width() - 16);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void IosPrimaryButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        setText(T(m_key));
    QAbstractButton::changeEvent(event);
}

} // namespace talvane
