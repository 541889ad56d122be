#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace talvane::composerIcons {

// The line icons of the composer and the attachment views, drawn as vector
// shapes so that they stay sharp at every scale.

enum class Icon {
    plusCircle,
    crossCircle,
    stop,
    microphone,
    keyboard,
    photo,
    document,
    richDocument,
    copy,
    chevronLeft
};

/// Draws `icon` filling the square `box` in `color`.
void paint(QPainter &painter, Icon icon, const QRectF &box, const QColor &color);

/// `icon` as a QIcon in black (for widgets that tint their icon themselves).
[[nodiscard]] QIcon icon(Icon icon);

} // namespace talvane::composerIcons
