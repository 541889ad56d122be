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

void AgentText::paintEvent(QPaintEvent *event)
{
    const QColor color = (IosColors::current().*m_style.color)();
    if (palette().color(QPalette::WindowText) != color) {
        QPalette recoloured = palette();
        recoloured.setColor(QPalette::WindowText, color);
        recoloured.setColor(QPalette::Text, color);
        setPalette(recoloured);
    }
    QLabel::paintEvent(event);
}

} // namespace talvane
