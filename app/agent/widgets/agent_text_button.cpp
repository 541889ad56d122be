/*
 * Paints a button as bare text in the colour of its current state. Measuring and painting use the
 * same label style, so the reserved room fits the text.
 */
#include "agent/widgets/agent_text_button.h"

#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QEvent>
#include <QPainter>

namespace talvane {

namespace {

constexpr IosTextStyle labelStyle{16, QFont::Medium};

} // namespace

AgentTextButton::AgentTextButton(const QString &labelKey, bool destructive, QWidget *parent)
    : QAbstractButton(parent), m_key(labelKey), m_destructive(destructive)
{
    setText(T(labelKey));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize AgentTextButton::sizeHint() const
{
    const QFontMetrics metrics(labelStyle.font(font()));
    return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 16};
}

void AgentTextButton::paintEvent(QPaintEvent *)
{
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = m_destructive ? colors.destructive() : colors.blue();
    // Disabled wins over both other looks: a disabled destructive button is grey, not red, and
    // only an enabled one fades while pressed.
    if (!isEnabled())
        color = colors.secondary();
    else if (isDown())
        color.setAlphaF(0.5f);
    if (kitPainting::showsFocusRing(this)) {
        // The pen is 2 wide and centred on its path, so the inset of 1 keeps the whole ring inside
        // the button.
        painter.setPen(QPen(colors.blue(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    painter.setFont(labelStyle.font(font()));
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void AgentTextButton::changeEvent(QEvent *event)
{
    // The label is looked up again from its key, and its new width is announced to the layout.
    if (event->type() == QEvent::LanguageChange) {
        setText(T(m_key));
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

} // namespace talvane
