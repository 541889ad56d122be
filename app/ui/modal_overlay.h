#pragma once

#include "core/completion.h"

#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace talvane {

/// A layer over the application's whole view that holds a pop-up (a modal
/// dialog, a pop-up menu) above a barrier. The barrier swallows pointer input
/// to what lies beneath; a press on it, or Escape, closes the layer without a
/// value. The layer closes exactly once, with a value or none (an invalid
/// QVariant), and then deletes itself; if it is destroyed first (its window
/// closed), it closes with none. It follows the size of the view it covers.
/// GUI thread only.
class ModalOverlay : public QWidget
{
    Q_OBJECT

public:
    /// Covers the application view that holds `context` (see `layerHost`).
    ModalOverlay(QWidget *context, QColor barrier);
    ~ModalOverlay() override;

    /// Shows the layer on top and moves the keyboard focus to `focus`, or
    /// to the layer's first control when none is given.
    void open(QWidget *focus = nullptr);
    /// Closes the layer with `value`; later calls do nothing.
    void close(const QVariant &value = {});
    /// Completes with the value the layer closed with (none when dismissed),
    /// also when the layer is already gone by then. Await it once.
    [[nodiscard]] Completion<QVariant> closed() const { return m_result; }

    /// The overlay that holds `widget`, if any.
    [[nodiscard]] static ModalOverlay *of(const QWidget *widget);
    /// Whether any layer is open over the application view of `widget`.
    [[nodiscard]] static bool isOpen(const QWidget *widget);
    /// The widget that layers cover: the nearest ancestor of `context` marked
    /// as the application's view with `markLayerHost`, else its window.
    [[nodiscard]] static QWidget *layerHost(const QWidget *context);
    static void markLayerHost(QWidget *host);

protected:
    /// Places the pop-up inside the layer's current rectangle.
    virtual void layoutContent() = 0;
    /// The pop-up's own area; presses outside it close the layer.
    [[nodiscard]] virtual QRect contentRect() const = 0;

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    /// Tab and Backtab cycle through the layer's own controls only.
    bool focusNextPrevChild(bool next) override;

    [[nodiscard]] QList<QWidget *> focusableControls() const;

private:
    QColor m_barrier;
    QPointer<QWidget> m_host;
    QPointer<QWidget> m_previousFocus;
    Completion<QVariant> m_result;
    bool m_closed = false;
};

} // namespace talvane
