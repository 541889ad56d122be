/*
 * Draws a provider's badge through one static paint(), used by the widget's own paintEvent() and
 * by views that draw their rows themselves. A preset id counts only if it resolves to a preset;
 * otherwise the badge falls back to the initial of the name. The background is filled first, then
 * the icon or initial, and the border last so that it stays on top.
 */
#include "ui/provider_badge.h"

#include "core/provider_presets.h"
#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextBoundaryFinder>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talvane {

ProviderBadge::ProviderBadge(QString name, std::optional<QString> presetId, qreal size, QWidget *parent)
    : QWidget(parent), m_name(std::move(name)), m_size(size)
{
    // An unknown id is dropped here, so shownPresetId() and backgroundColor() agree with what is
    // painted.
    if (presetId && providerPresetById(*presetId))
        m_presetId = presetId;
    // Rounded up so that a fractional size is not cut off: 30.5 gets a 31 pixel widget.
    const int extent = int(std::ceil(size));
    setFixedSize(extent, extent);
    // Clicks go through to the widget beneath, such as a row that reacts as a whole.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString ProviderBadge::initialOf(const QString &name)
{
    if (name.isEmpty())
        return u"?"_s;
    // Cutting at a grapheme boundary keeps a letter with its combining marks, or a composed emoji,
    // in one piece. Upper-casing can lengthen the result: "ß" becomes "SS".
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

QString ProviderBadge::initial() const
{
    return initialOf(m_name);
}

QColor ProviderBadge::backgroundColor() const
{
    return backgroundColor(m_presetId);
}

QColor ProviderBadge::backgroundColor(const std::optional<QString> &shownPresetId)
{
    const IosColors colors = IosColors::current();
    if (!shownPresetId)
        return colors.blue();
    // Tested before the dark mode choice because this background is the same in both modes.
    if (*shownPresetId == u"moonshot"_s)
        return QColor(0xFF161B2B);
    return colors.dark() ? QColor(0xFF1C1C1E) : QColor(Qt::white);
}

QSize ProviderBadge::sizeHint() const
{
    const int extent = int(std::ceil(m_size));
    return QSize(extent, extent);
}

void ProviderBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_size, m_name, m_presetId);
}

void ProviderBadge::paint(QPainter &painter, QPointF topLeft, qreal size, const QString &name,
                          const std::optional<QString> &presetId)
{
    // Resolved again because outside callers pass ids that no constructor has checked.
    const std::optional<ProviderPreset> preset = presetId ? providerPresetById(*presetId) : std::nullopt;
    const std::optional<QString> shown = preset ? presetId : std::nullopt;
    const IosColors colors = IosColors::current();
    painter.save();
    painter.translate(topLeft);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal border = 0.5;
    // A stroke is centred on its path, so insetting by half the border keeps it inside the badge:
    // 0.25 to 29.75 at size 30.
    const QRectF square(border / 2, border / 2, size - border, size - border);
    const qreal radius = 0.24 * size;
    QPainterPath shape;
    shape.addRoundedRect(square, radius, radius);
    painter.fillPath(shape, backgroundColor(shown));

    if (preset) {
        QSvgRenderer renderer(u":/"_s + preset->iconAsset());
        const qreal inset = 0.14 * size;
        QRectF target(inset, inset, size - 2 * inset, size - 2 * inset);
        const QSizeF natural = renderer.defaultSize();
        // Keeps the icon's proportions. At size 30 the target is 21.6 square, so a 24 by 12 icon
        // becomes 21.6 by 10.8, centred. An icon without a usable size fills the target.
        if (!natural.isEmpty()) {
            const QSizeF fitted = natural.scaled(target.size(), Qt::KeepAspectRatio);
            target = QRectF(target.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        }
        // The inner save and restore confine the clip to the icon; otherwise it would also cut the
        // outer half of the border.
        painter.save();
        painter.setClipPath(shape);
        renderer.render(&painter, target);
        painter.restore();
    } else {
        QFont font = painter.font();
        // A font's pixel size must be above 0, hence the minimum of 1. Size 30 gives 16.5, rounded
        // to 17.
        font.setPixelSize(qMax(1, int(std::lround(0.55 * size))));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(colors.dark() ? Qt::black : Qt::white);
        painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, initialOf(name));
    }

    painter.setPen(QPen(colors.separator(), border));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

} // namespace talvane
