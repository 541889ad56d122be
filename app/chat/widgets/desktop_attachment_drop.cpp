/*
 * Wraps one child widget, takes drags that carry URLs over it and turns a drop into one dropped
 * signal. The enter, move and drop handlers ask active() again, since the enabled test and the
 * navigator's current page can change while a drag is under way. setHovering() keeps m_hovering
 * and the highlight's visibility in step, and leaving or dropping clears both. The highlight lies
 * outside the layout, so resizeEvent() places it by hand.
 */
#include "chat/widgets/desktop_attachment_drop.h"

#include "chat/widgets/composer_icons.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"
#include "ui/ios_colors.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace talvane {

namespace {

/// The panel shown over the chat while files are dragged over it.
class DropHighlight final : public QWidget
{
public:
    explicit DropHighlight(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("attachment-drop-highlight"));
        // The panel lies over the child, so mouse events have to pass through it to what is below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(T(QStringLiteral("i18n.attachment_drop_here")));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor panel = colors.dark() ? QColor(0x1C, 0x1C, 0x1E) : QColor(Qt::white);
        panel.setAlphaF(0.94);
        painter.setPen(QPen(colors.blue(), 2));
        painter.setBrush(panel);
        // A 2-wide pen is centred on its outline, so moving the rectangle in by 1 keeps the full
        // border inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        const QPointF centre = QRectF(rect()).center();
        // The icon ends 8 above the centre and the caption starts 4 below it: in a panel 200 high
        // they take 56 to 92 and 104 to 132.
        composerIcons::paint(painter, composerIcons::Icon::copy,
                         QRectF(centre.x() - 18, centre.y() - 44, 36, 36), colors.blue());
        QFont font = this->font();
        font.setPixelSize(17);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(colors.label());
        painter.drawText(QRectF(0, centre.y() + 4, width(), 28), Qt::AlignCenter,
                         T(QStringLiteral("i18n.attachment_drop_here")));
    }
};

} // namespace

DesktopAttachmentDrop::DesktopAttachmentDrop(QWidget *child, QWidget *parent)
    : QWidget(parent), m_child(child), m_highlight(new DropHighlight(this))
{
    setObjectName(QStringLiteral("attachment-drop-area"));
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    m_highlight->hide();
}

void DesktopAttachmentDrop::setEnabledTest(std::function<bool()> enabled)
{
    m_enabled = std::move(enabled);
}

// An unset test counts as enabled, and an area outside a navigator needs no current page; a
// navigator without a current widget makes it inactive.
bool DesktopAttachmentDrop::active() const
{
    if (m_enabled && !m_enabled())
        return false;
    const AppNavigator *navigator = AppNavigator::of(this);
    if (!navigator)
        return true;
    const QWidget *current = navigator->currentWidget();
    return current && (current == this || current->isAncestorOf(this));
}

void DesktopAttachmentDrop::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    m_highlight->setVisible(hovering);
    // The highlight was made before the layout took the child in, so it has to be raised to show
    // above it.
    if (hovering)
        m_highlight->raise();
}

void DesktopAttachmentDrop::dragEnterEvent(QDragEnterEvent *event)
{
    if (!active() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setHovering(true);
}

void DesktopAttachmentDrop::dragMoveEvent(QDragMoveEvent *event)
{
    if (!active()) {
        setHovering(false);
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void DesktopAttachmentDrop::dragLeaveEvent(QDragLeaveEvent *event)
{
    setHovering(false);
    event->accept();
}

void DesktopAttachmentDrop::dropEvent(QDropEvent *event)
{
    setHovering(false);
    if (!active() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Q_EMIT dropped(droppedChatItems(*event->mimeData()));
}

void DesktopAttachmentDrop::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_highlight->setGeometry(
        rect().adjusted(highlightInset, highlightInset, -highlightInset, -highlightInset));
}

} // namespace talvane
