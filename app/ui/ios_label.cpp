/*
 * Shows a looked-up text on one elided line or wrapped over several. The key is the source and
 * m_text the cached result, so changes to key, capitals or language go through refresh(), which
 * also updates the accessible name and the geometry. Measuring and painting share styledFont(),
 * lineStep() and layoutLines(); they must keep doing so, or the height a layout grants would not
 * match the lines drawn.
 */
#include "ui/ios_label.h"

#include "i18n/i18n.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace talvane {

namespace {

// Lays `text` out in lines of at most `width`; answers the lines' count.
int layoutLines(QTextLayout &layout, qreal width, qreal step)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A label not yet laid out can have width 0; the floor of 1 keeps the line width positive.
        line.setLineWidth(std::max<qreal>(width, 1));
        // Lines are placed by `step` rather than by their own height, which is what makes the line
        // height setting take effect.
        line.setPosition(QPointF(0, count * step));
        ++count;
    }
    layout.endLayout();
    return count;
}

} // namespace

QFont IosTextStyle::font(const QFont &base) const
{
    QFont font = base;
    font.setPixelSize(int(std::lround(size)));
    font.setWeight(weight);
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

IosLabel::IosLabel(QString key, IosTextStyle style, QWidget *parent)
    : QWidget(parent), m_key(std::move(key)), m_style(style)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    refresh();
}

void IosLabel::setKey(const QString &key)
{
    m_key = key;
    refresh();
}

void IosLabel::setLines(Lines lines)
{
    m_lines = lines;
    // A wrapping label's height follows its width: a fixed vertical policy would
    // cap it at the one-line size hint whatever height the layout computed.
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(lines == Lines::wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(lines == Lines::wrap);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void IosLabel::setMaxLines(int lines)
{
    // A negative limit is stored as 0, which means no limit.
    m_maxLines = std::max(0, lines);
    updateGeometry();
    update();
}

void IosLabel::setUppercase(bool uppercase)
{
    m_uppercase = uppercase;
    refresh();
}

void IosLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void IosLabel::setColor(IosColorRole color)
{
    m_style.color = color;
    update();
}

void IosLabel::refresh()
{
    const QString looked = T(m_key);
    m_text = m_uppercase ? looked.toUpper() : looked;
    setAccessibleName(m_text);
    updateGeometry();
    update();
}

QFont IosLabel::styledFont() const
{
    return m_style.font(font());
}

qreal IosLabel::lineStep() const
{
    const QFontMetricsF metrics(styledFont());
    return m_style.lineHeight > 0 ? std::max(metrics.height(), m_style.size * m_style.lineHeight)
                                  : metrics.height();
}

QSize IosLabel::sizeHint() const
{
    const QFontMetricsF metrics(styledFont());
    const qreal width = metrics.horizontalAdvance(m_text);
    // Rounding up keeps a fractional text width from ending in an ellipsis at the hinted size.
    return QSize(int(std::ceil(width)), int(std::ceil(lineStep())));
}

QSize IosLabel::minimumSizeHint() const
{
    // Zero width lets a layout shrink the label below its text, which is then elided or wrapped.
    return QSize(0, int(std::ceil(lineStep())));
}

int IosLabel::heightForWidth(int width) const
{
    if (m_lines == Lines::one)
        return sizeHint().height();
    QTextLayout layout(m_text, styledFont());
    // Counts at least one line. With a step of 24, three lines under a limit of two give a height
    // of 48.
    int lines = std::max(1, layoutLines(layout, width, lineStep()));
    if (m_maxLines > 0)
        lines = std::min(lines, m_maxLines);
    return int(std::ceil(lines * lineStep()));
}

void IosLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

QString IosLabel::shownLine() const
{
    return QFontMetricsF(styledFont()).elidedText(m_text, m_elideMode, width());
}

void IosLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(styledFont());
    painter.setPen((IosColors::current().*m_style.color)());
    if (m_lines == Lines::one) {
        painter.drawText(rect(), int(m_alignment) | Qt::TextSingleLine, shownLine());
        return;
    }
    QTextLayout layout(m_text, styledFont());
    const qreal step = lineStep();
    const int lines = layoutLines(layout, width(), step);
    const bool cut = m_maxLines > 0 && lines > m_maxLines;
    const int shown = cut ? m_maxLines : lines;
    // Half of the extra line space goes above the glyphs: a step of 24 with a font height of 19
    // shifts the text down by 2.5.
    const qreal leading = (step - QFontMetricsF(styledFont()).height()) / 2;
    // Wrapped lines are aligned one by one from their own width; the vertical part of the
    // alignment has no effect here, as lines start at the top.
    const auto left = [this](qreal lineWidth) {
        if (m_alignment & Qt::AlignHCenter)
            return (width() - lineWidth) / 2;
        return (m_alignment & Qt::AlignRight) ? width() - lineWidth : 0.0;
    };
    for (int i = 0; i < shown; ++i) {
        QTextLine line = layout.lineAt(i);
        if (cut && i == shown - 1) {
            // The rest of the text on one line, cut with an ellipsis.
            const QFontMetricsF metrics(styledFont());
            // Takes all text from the last shown line onward, not just that line, so that the
            // ellipsis appears. simplified() turns line breaks into spaces to keep it on one line.
            const QString rest = metrics.elidedText(m_text.mid(line.textStart()).simplified(),
                                                    Qt::ElideRight, width());
            painter.drawText(QRectF(left(metrics.horizontalAdvance(rest)), i * step, width(), step),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, rest);
            break;
        }
        line.draw(&painter, QPointF(left(line.naturalTextWidth()), leading));
    }
}

void IosLabel::changeEvent(QEvent *event)
{
    // The text must be looked up again for a new language, whereas a new font changes just the
    // measurements.
    if (event->type() == QEvent::LanguageChange)
        refresh();
    else if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace talvane
