/*
 * Paints a floating round button in layers: shadow, disc, then arrow. It holds no scrolling logic;
 * the chat page places it, shows it and connects its click.
 */
#include "chat/widgets/chat_return_latest_button.h"

#include "chat/widgets/chat_icons.h"
#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

#include <QPainter>

namespace talvane {

namespace {

constexpr int kIconExtent = 22;
// The circle leaves room for its shadow inside the button.
constexpr qreal kCircleInset = 4;

} // namespace

ChatReturnLatestButton::ChatReturnLatestButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("chat-return-latest"));
    setAccessibleName(T(QStringLiteral("i18n.return_latest")));
    // Reuses the translated name, so it has to follow setAccessibleName().
    setToolTip(accessibleName());
    setCursor(Qt::PointingHandCursor);
    setFixedSize(extent, extent);
}

void ChatReturnLatestButton::paintEvent(QPaintEvent *)
{
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With an extent of 44 the inset of 4 on each side leaves a circle 36 across, radius 18.
    // Widget painting is clipped to the button, so a larger circle would cut the shadow off.
    const QRectF circle = QRectF(rect()).adjusted(kCircleInset, kCircleInset, -kCircleInset,
                                                  -kCircleInset);
    const qreal radius = circle.width() / 2;
    kitPainting::paintSoftShadow(painter, circle, radius, QColor(0, 0, 0, 40), QPointF(0, 1), 3);
    painter.setPen(QPen(colors.separator(), kitPainting::hairlineWidth(devicePixelRatioF())));
    painter.setBrush(colors.surface());
    painter.drawEllipse(circle);
    // Set after the disc is drawn, so a press dims the arrow alone and messages do not show
    // through.
    if (isDown())
        painter.setOpacity(0.4);
    const QPixmap arrow = kitPainting::tintedIcon(chatIcon(ChatIcon::arrowDown),
                                                  QSize(kIconExtent, kIconExtent), devicePixelRatioF(),
                                                  colors.blue());
    // Centred on (22, 22), the icon covers 11 to 33 both ways.
    const QRectF target(circle.center() - QPointF(kIconExtent / 2.0, kIconExtent / 2.0),
                        QSizeF(kIconExtent, kIconExtent));
    painter.drawPixmap(target, arrow, QRectF(arrow.rect()));
}

} // namespace talvane
