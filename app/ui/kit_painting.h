#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QPointF>
#include <QRectF>

class QPainter;
class QWidget;

namespace talvane::kitPainting {

// Painting helpers that keep the kit sharp at every device pixel ratio.

/// A hairline is one device pixel: 1 logical pixel at 1x, 0.5 at 2x.
[[nodiscard]] qreal hairlineWidth(qreal devicePixelRatio);

/// The centre of the device-pixel row (or column) that `coordinate` falls in,
/// so that a one-device-pixel line drawn there covers exactly one row.
[[nodiscard]] qreal snapToPixelCentre(qreal coordinate, qreal devicePixelRatio);

/// A horizontal hairline from `x1` to `x2` at `y`, snapped to the pixel grid.
void drawHorizontalHairline(QPainter &painter, qreal x1, qreal x2, qreal y, const QColor &color,
                            qreal devicePixelRatio);

/// `icon` at `size` logical pixels for `devicePixelRatio`, recoloured to
/// `color` (its shape kept by its alpha).
[[nodiscard]] QPixmap tintedIcon(const QIcon &icon, QSize size, qreal devicePixelRatio,
                                 const QColor &color);

/// A line icon from SVG `shapes` on a 24 by 24 grid, stroked 2 wide in black
/// with round ends on transparent (so tintedIcon and the kit's buttons
/// recolour it by its alpha), rendered sharp at 1x, 2x and 4x. Icons are kept
/// per `shapes`, so callers may ask again at no cost.
[[nodiscard]] QIcon strokedLineIcon(const QString &shapes);

/// Whether `widget` has the keyboard focus and the user has been moving it
/// with the keyboard, so a focus ring helps (and would only distract after a click).
[[nodiscard]] bool showsFocusRing(const QWidget *widget);

/// The spinning activity indicator, `extent` across, centred on `centre`:
/// twelve spokes of `color` fading behind the brightest one, `phase` (0-11).
void paintActivityIndicator(QPainter &painter, QPointF centre, qreal extent, int phase,
                            const QColor &color);

/// A soft shadow under a rounded rectangle, made of stacked translucent
/// outlines that approximate a Gaussian blur of `blur` logical pixels.
void paintSoftShadow(QPainter &painter, const QRectF &shape, qreal radius, const QColor &color,
                     QPointF offset, qreal blur);

} // namespace talvane::kitPainting
