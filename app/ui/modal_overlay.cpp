/*
 * Runs a modal layer as a child widget stretched over its host, which it watches for resizes
 * through an event filter. open() remembers the focus, places the content and takes the focus; Tab
 * then stays inside the layer. Escape, a press outside the content and explicit calls all end in
 * close(), which returns the focus, completes the result and schedules deletion.
 */
#include "ui/modal_overlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

namespace talvane {

namespace {

const char *const layerHostProperty = "talvaneLayerHost";

} // namespace

// The base class is initialised first, so parentWidget() already gives the host found by
// layerHost(). The context must not be null.
ModalOverlay::ModalOverlay(QWidget *context, QColor barrier)
    : QWidget(layerHost(context)), m_barrier(barrier), m_host(parentWidget())
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(m_host->rect());
    m_host->installEventFilter(this);
}

ModalOverlay::~ModalOverlay()
{
    // This also runs after close() has completed the result, so it relies on the first completion
    // being the one that counts.
    m_result.complete(QVariant());
}

void ModalOverlay::open(QWidget *focus)
{
    // Must be read before the layer takes the focus, or close() would have nothing useful to go
    // back to.
    m_previousFocus = QApplication::focusWidget();
    layoutContent();
    raise();
    show();
    if (!focus) {
        const QList<QWidget *> controls = focusableControls();
        focus = controls.isEmpty() ? this : controls.first();
    }
    focus->setFocus(Qt::PopupFocusReason);
}

QList<QWidget *> ModalOverlay::focusableControls() const
{
    QList<QWidget *> controls;
    const QList<QWidget *> descendants = findChildren<QWidget *>();
    for (QWidget *w : descendants) {
        // isVisibleTo() judges visibility relative to the layer, so controls count even while the
        // window itself is hidden.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this))
            controls.append(w);
    }
    return controls;
}

bool ModalOverlay::focusNextPrevChild(bool next)
{
    const QList<QWidget *> controls = focusableControls();
    // Returning true reports the move as handled, which keeps the focus from leaving the layer.
    if (controls.isEmpty())
        return true;
    const qsizetype current = controls.indexOf(QApplication::focusWidget());
    const qsizetype count = controls.size();
    // Stepping back adds count - 1 to avoid a negative remainder: of 3 controls, back from 0 gives
    // 2 and forward from 2 gives 0. When no control of the layer has the focus, the index is -1
    // and the cycle starts at either end.
    const qsizetype target = current < 0 ? (next ? 0 : count - 1)
                                         : (current + (next ? 1 : count - 1)) % count;
    controls.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ModalOverlay::close(const QVariant &value)
{
    if (m_closed)
        return;
    // Set before hiding and completing, so that a nested call to close() returns at once.
    m_closed = true;
    hide();
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    m_result.complete(value);
    // Deletion is deferred because close() is called from this object's own event handlers.
    deleteLater();
}

ModalOverlay *ModalOverlay::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *overlay = qobject_cast<ModalOverlay *>(const_cast<QWidget *>(w)))
            return overlay;
    }
    return nullptr;
}

bool ModalOverlay::isOpen(const QWidget *widget)
{
    const QWidget *host = layerHost(widget);
    const QList<ModalOverlay *> layers = host->findChildren<ModalOverlay *>(Qt::FindDirectChildrenOnly);
    // A closed layer stays a child of the host until its deferred deletion, so m_closed has to be
    // checked.
    return std::any_of(layers.cbegin(), layers.cend(),
                       [](const ModalOverlay *layer) { return !layer->m_closed; });
}

QWidget *ModalOverlay::layerHost(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (w->property(layerHostProperty).toBool())
            return const_cast<QWidget *>(w);
    }
    return context->window();
}

void ModalOverlay::markLayerHost(QWidget *host)
{
    host->setProperty(layerHostProperty, true);
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    if (m_barrier.alpha() == 0)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), m_barrier);
}

void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press stops it from propagating to the host underneath.
    event->accept();
    if (!contentRect().contains(event->position().toPoint()))
        close();
}

void ModalOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize && !m_closed) {
        setGeometry(m_host->rect());
        layoutContent();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talvane
