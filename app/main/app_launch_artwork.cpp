/*
 * Paints the whole launch picture in paintEvent from two moving values: the entrance animation
 * drives m_progress from 0 to 1, a timer steps m_phase, and both ask for a repaint. The column's
 * height is added up first to centre it, then walked from top to bottom, so the sum and the walk
 * must use the same gaps. The tagline text is kept between paints and looked up again on a
 * language change.
 */
#include "main/app_launch_artwork.h"

#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace talvane {

namespace {

const IosTextStyle nameStyle{28, QFont::DemiBold, nullptr, -0.7};
const IosTextStyle taglineStyle{14};
constexpr int iconGap = 24;
constexpr int nameGap = 8;
constexpr int taglineGap = 28;
constexpr qreal spinnerExtent = 20;

} // namespace

AppLaunchArtwork::AppLaunchArtwork(QWidget *parent)
    : QWidget(parent), m_icon(QStringLiteral(":/assets/branding/talvane_icon.svg"))
{
    setFocusPolicy(Qt::StrongFocus);
    m_tagline = T(QStringLiteral("i18n.connect_with_your_ai"));
    m_entrance.setStartValue(0.0);
    m_entrance.setEndValue(1.0);
    m_entrance.setDuration(entranceMs);
    m_entrance.setEasingCurve(QEasingCurve::OutCubic);
    // The value arrives already eased, so the painting uses it linearly.
    connect(&m_entrance, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toReal();
        update();
    });
    m_entrance.start();
    // Integer division gives 83 ms a step, so twelve steps make one turn in about a second.
    m_spinner.setInterval(1000 / 12);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % 12;
        update();
    });
    m_spinner.start();
}

bool AppLaunchArtwork::taglineShown() const
{
    // Asked at each paint, so the tagline and its space appear together once a table is loaded.
    return I18n::loaded();
}

void AppLaunchArtwork::paintEvent(QPaintEvent *)
{
    const IosColors colors = IosColors::current();
    const bool dark = colors.dark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), colors.background());

    const QFont nameFont = nameStyle.font(font());
    const QFont taglineFont = taglineStyle.font(font());
    const qreal nameHeight = QFontMetricsF(nameFont).height();
    // Includes the gap above the tagline, so without a tagline both vanish and the column closes
    // up.
    const qreal taglineHeight = taglineShown() ? QFontMetricsF(taglineFont).height() + nameGap : 0;
    // With the tagline hidden this is 96 + 24 + 28 + 20 = 168 plus the name's height.
    const qreal columnHeight = iconExtent + iconGap + nameHeight + taglineHeight + taglineGap
                               + spinnerExtent;
    const qreal top = (height() - columnHeight) / 2;
    const qreal centreX = width() / 2.0;
    const qreal t = m_progress;

    // The icon, scaled about its centre, with rounded corners.
    painter.save();
    const QPointF iconCentre(centreX, top + iconExtent / 2.0);
    // Moving the origin to the icon's centre makes the scale grow it evenly on all sides; at t =
    // 0.5 it is drawn at 0.95, about 91 wide.
    painter.translate(iconCentre);
    painter.scale(0.9 + 0.1 * t, 0.9 + 0.1 * t);
    const QRectF iconRect(-iconExtent / 2.0, -iconExtent / 2.0, iconExtent, iconExtent);
    QPainterPath corners;
    corners.addRoundedRect(iconRect, 24, 24);
    painter.setClipPath(corners);
    m_icon.render(&painter, iconRect);
    painter.restore();

    // The texts and the indicator fade in while rising into place; before the
    // entrance starts they are invisible, and the first frame skips shaping them.
    if (t <= 0)
        return;
    painter.save();
    painter.setOpacity(t);
    // At t = 0.5 the group sits 4 lower at half opacity; at t = 1 the shift is gone.
    painter.translate(0, (1 - t) * 8);
    qreal y = top + iconExtent + iconGap;
    painter.setFont(nameFont);
    painter.setPen(QColor::fromRgba(dark ? 0xFFF5F5F7 : 0xFF1C1C1E));
    painter.drawText(QRectF(0, y, width(), nameHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("Talvane"));
    y += nameHeight;
    if (taglineShown()) {
        y += nameGap;
        painter.setFont(taglineFont);
        painter.setPen(QColor::fromRgba(dark ? 0xFFAEAEB2 : 0xFF8E8E93));
        const qreal lineHeight = QFontMetricsF(taglineFont).height();
        painter.drawText(QRectF(0, y, width(), lineHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                         m_tagline);
        y += lineHeight;
    }
    y += taglineGap;
    kitPainting::paintActivityIndicator(painter, QPointF(centreX, y + spinnerExtent / 2), spinnerExtent,
                                        m_phase, colors.blue());
    painter.restore();
}

void AppLaunchArtwork::mousePressEvent(QMouseEvent *event)
{
    // An ignored press would travel on to the parent widget.
    event->accept();
}

void AppLaunchArtwork::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_tagline = T(QStringLiteral("i18n.connect_with_your_ai"));
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace talvane
