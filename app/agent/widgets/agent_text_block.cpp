/*
 * Breaks text into lines with one function that measuring and painting share, so the height a
 * block reports matches the lines it draws. Setters that affect the size also announce new
 * geometry; a colour change only repaints. Mouse clicks and click() end in the same action.
 */
#include "agent/widgets/agent_text_block.h"

#include <QFontMetrics>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace talvane {

QStringList agentTextLines(const QString &text, const QFont &font, int width, int maxLines)
{
    width = std::max(width, 1);
    QString source = text;
    // QTextLayout breaks at a line separator, not at a newline. One character replaces one, so
    // positions in `source` stay right.
    source.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(source, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text, not just its own part, so that
        // elidedText sees whether something is cut. With maxLines 3 this happens once two lines
        // are stored.
        if (maxLines > 0 && lines.size() == maxLines - 1) {
            QString rest = source.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << QFontMetrics(font).elidedText(rest.trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << source.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

void agentRelayout(QWidget *widget)
{
    for (QLayout *layout : widget->findChildren<QLayout *>())
        layout->invalidate();
    widget->updateGeometry();
}

AgentTextBlock::AgentTextBlock(int pixelSize, IosColorRole color, int maxLines, QWidget *parent)
    : QWidget(parent), m_pixelSize(pixelSize), m_color(color), m_maxLines(maxLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AgentTextBlock::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void AgentTextBlock::setColor(IosColorRole color)
{
    m_color = color;
    update();
}

void AgentTextBlock::setWeight(QFont::Weight weight)
{
    m_weight = weight;
    updateGeometry();
    update();
}

void AgentTextBlock::setLineHeight(qreal factor)
{
    m_lineHeight = factor;
    updateGeometry();
    update();
}

void AgentTextBlock::setAction(std::function<void()> action)
{
    m_action = std::move(action);
    setCursor(m_action ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void AgentTextBlock::click()
{
    if (m_action)
        m_action();
}

void AgentTextBlock::mousePressEvent(QMouseEvent *event)
{
    // Without an action the press goes on to the parent, so a plain text does not swallow clicks.
    m_pressed = m_action && event->button() == Qt::LeftButton;
    if (!m_pressed)
        QWidget::mousePressEvent(event);
}

void AgentTextBlock::mouseReleaseEvent(QMouseEvent *event)
{
    // The press is forgotten on any release, also one outside the text or of another button, so it
    // cannot complete a later click.
    const bool clicked = std::exchange(m_pressed, false) && event->button() == Qt::LeftButton
                         && rect().contains(event->position().toPoint());
    if (clicked)
        click();
    else
        QWidget::mouseReleaseEvent(event);
}

QFont AgentTextBlock::textFont() const
{
    QFont font = this->font();
    font.setPixelSize(m_pixelSize);
    font.setWeight(m_weight);
    return font;
}

int AgentTextBlock::lineStep() const
{
    // Size 14 at factor 1.4 gives 19.6, rounded to 20. The font's own height is the lower limit,
    // which keeps lines from overlapping at a small factor.
    return std::max(qRound(m_pixelSize * m_lineHeight), QFontMetrics(textFont()).height());
}

QStringList AgentTextBlock::shownLines() const
{
    return agentTextLines(m_text, textFont(), width(), m_maxLines);
}

int AgentTextBlock::heightForWidth(int width) const
{
    if (m_text.isEmpty())
        return 0;
    return int(agentTextLines(m_text, textFont(), width, m_maxLines).size()) * lineStep();
}

QSize AgentTextBlock::sizeHint() const
{
    const QFontMetrics metrics(textFont());
    // The extra pixel keeps a text that just fits from wrapping because of rounding. A natural
    // width of 900 is capped at 560 and measured as wrapped.
    const int natural = metrics.horizontalAdvance(m_text) + 1;
    const int width = std::min(natural, 560);
    return {width, heightForWidth(width)};
}

QSize AgentTextBlock::minimumSizeHint() const
{
    return {0, m_text.isEmpty() ? 0 : lineStep()};
}

void AgentTextBlock::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFont font = textFont();
    painter.setFont(font);
    painter.setPen((IosColors::current().*m_color)());
    const QFontMetrics metrics(font);
    const int step = lineStep();
    // Centres the font in the line step: step 20, height 16 and ascent 13 put the baseline at 2 +
    // 13 = 15.
    const int baselineShift = (step - metrics.height()) / 2 + metrics.ascent();
    int y = 0;
    for (const QString &line : shownLines()) {
        painter.drawText(0, y + baselineShift, line);
        y += step;
    }
}

} // namespace talvane
