/*
 * Gives a wrapped label a size hint taken from its text, and brings its colour up to date while
 * painting, so a theme change needs no signal here.
 */
#include "agent/widgets/agent_text.h"

namespace talvane {

AgentText::AgentText(const QString &text, IosTextStyle style, QWidget *parent)
    : QLabel(text, parent), m_style(style)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(style.font(font()));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

QSize AgentText::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {0, fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

QSize AgentText::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // A text 200 wide on one line asks for 200 plus margins; a longer one is wrapped at 640.
    const int natural =
        fontMetrics().boundingRect(QRect(0, 0, 640, 100000), Qt::TextWordWrap, text()).width();
    const int width = natural + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

void AgentText::paintEvent(QPaintEvent *event)
{
    const QColor color = (IosColors::current().*m_style.color)();
    // Set only on a difference: setPalette asks for another paint, so setting it each time would
    // repaint endlessly.
    if (palette().color(QPalette::WindowText) != color) {
        QPalette recoloured = palette();
        recoloured.setColor(QPalette::WindowText, color);
        recoloured.setColor(QPalette::Text, color);
        setPalette(recoloured);
    }
    QLabel::paintEvent(event);
}

} // namespace talvane
