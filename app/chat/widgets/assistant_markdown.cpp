/*
 * Shows Markdown text that may be replaced many times in quick succession, limiting how often it
 * is laid out. A new text is only noted down; it is applied at once if the last one was applied
 * long enough ago, otherwise when a single-shot timer ends. Applying hands the text to the
 * document, lays it out for the present width and asks for new geometry and a repaint. Painting,
 * sizing and link lookup all go through that one document, so its layout has to match the widget's
 * width before it is drawn.
 */
#include "chat/widgets/assistant_markdown.h"

#include "chat/widgets/markdown_document.h"
#include "ui/ios_colors.h"

#include <QMouseEvent>
#include <QPainter>

namespace talvane {

AssistantMarkdown::AssistantMarkdown(QWidget *parent)
    : QWidget(parent), m_document(new MarkdownDocument(style(font()), this))
{
    const IosColors colors = IosColors::current();
    m_dark = colors.dark();
    m_skin = int(colors.skin());
    // Without tracking, moves arrive only while a button is held, and the cursor would not change
    // over a link.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, &AssistantMarkdown::apply);
}

AssistantMarkdown::~AssistantMarkdown() = default;

MarkdownStyle AssistantMarkdown::style(const QFont &font)
{
    const IosColors colors = IosColors::current();
    QColor code = colors.label();
    code.setAlphaF(colors.dark() ? 0.10 : 0.055);
    return MarkdownStyle{font, colors.secondary(), colors.blue(),
                         IosColors::composite(code, colors.assistantBubble()), colors.separator()};
}

void AssistantMarkdown::setMarkdown(const QString &markdown)
{
    m_pending = markdown;
    m_hasPending = true;
    // The clock is invalid until the first text, which is therefore applied without delay. Later,
    // if 10 ms have passed since the last run, the timer waits for the frame time less 10. Texts
    // arriving meanwhile only replace the pending one, so the latest wins.
    if (!m_sinceApply.isValid() || m_sinceApply.elapsed() >= frameMilliseconds)
        apply();
    else if (!m_frame.isActive())
        m_frame.start(frameMilliseconds - int(m_sinceApply.elapsed()));
}

void AssistantMarkdown::flush()
{
    if (m_hasPending)
        apply();
}

void AssistantMarkdown::apply()
{
    // A flush can come while the timer is running; stopping it avoids applying the same text
    // twice.
    m_frame.stop();
    m_hasPending = false;
    m_sinceApply.start();
    m_document->show(m_pending);
    m_document->heightForWidth(width());
    updateGeometry();
    update();
}

void AssistantMarkdown::restyleIfNeeded()
{
    const IosColors colors = IosColors::current();
    // Called on every paint, so the style is rebuilt only if darkness or skin differs from the
    // values last used.
    if (colors.dark() == m_dark && int(colors.skin()) == m_skin)
        return;
    m_dark = colors.dark();
    m_skin = int(colors.skin());
    m_document->setStyle(style(font()));
}

int AssistantMarkdown::heightForWidth(int width) const
{
    // Rounds up so that a fractional height is not cut off: 40.2 becomes 41.
    return qCeil(m_document->heightForWidth(width));
}

QSize AssistantMarkdown::sizeHint() const
{
    // A widget not yet laid out can be very narrow, which would give a huge height, so at least
    // 200 is assumed.
    const int width = qMax(this->width(), 200);
    return {width, heightForWidth(width)};
}

void AssistantMarkdown::paintEvent(QPaintEvent *event)
{
    restyleIfNeeded();
    // A size query may have used another width, such as the 200 of the size hint, so the document
    // is set back to the real one.
    m_document->heightForWidth(width());
    QPainter painter(this);
    m_document->draw(&painter, event->rect(), IosColors::current().label());
}

void AssistantMarkdown::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_document->heightForWidth(width());
}

void AssistantMarkdown::mouseMoveEvent(QMouseEvent *event)
{
    setCursor(m_document->linkAt(event->position()).isEmpty() ? Qt::ArrowCursor
                                                              : Qt::PointingHandCursor);
    QWidget::mouseMoveEvent(event);
}

void AssistantMarkdown::mousePressEvent(QMouseEvent *event)
{
    m_pressedLink = event->button() == Qt::LeftButton ? m_document->linkAt(event->position())
                                                      : QString();
    // A press on a link is kept here; the base class would ignore it and let it pass to the
    // parent.
    if (m_pressedLink.isEmpty())
        QWidget::mousePressEvent(event);
}

void AssistantMarkdown::mouseReleaseEvent(QMouseEvent *event)
{
    // Taking the link out clears it for the next press. It opens only if the release is over the
    // same link, so dragging away cancels the click.
    const QString link = std::exchange(m_pressedLink, QString());
    if (!link.isEmpty() && event->button() == Qt::LeftButton
        && link == m_document->linkAt(event->position())) {
        if (m_onLink)
            m_onLink(link);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void AssistantMarkdown::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The style carries the font, so a new font needs a new style.
    if (event->type() == QEvent::FontChange)
        m_document->setStyle(style(font()));
}

} // namespace talvane
