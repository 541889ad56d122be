/*
 * Paints a one-line clickable bar by hand from fixed insets, with text, font and enabled state
 * kept by the button base class. nameRect() alone works out the room between the two icons, and
 * both the painting and shownName() go through it, so the reported name is the one on screen.
 */
#include "chat/widgets/chat_project_bar.h"

#include "chat/widgets/topic_icons.h"
#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

#include <QFontMetricsF>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

constexpr qreal kInset = 16;
constexpr qreal kIconExtent = 18;
constexpr qreal kChevronExtent = 14;
constexpr qreal kGap = 8;

QIcon chevronRight()
{
    return kitPainting::strokedLineIcon(u"<path d='M9 5l7 7-7 7'/>"_s);
}

} // namespace

ChatProjectBar::ChatProjectBar(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(u"chat-project-bar"_s);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont name = font();
    name.setPixelSize(14);
    name.setWeight(QFont::Medium);
    setFont(name);
}

QSize ChatProjectBar::sizeHint() const
{
    const qreal name = QFontMetricsF(font()).horizontalAdvance(text());
    // The added 1 makes up for the fraction that int() cuts off. A name 100.5 wide needs 180.5 in
    // total; 181.5 is cut to 181, and the name fits without an ellipsis.
    return QSize(int(2 * kInset + kIconExtent + 2 * kGap + name + kChevronExtent + 1), barHeight);
}

QSize ChatProjectBar::minimumSizeHint() const
{
    // The name is left out, so a long one cannot force the column wider. The result is 32 + 18 +
    // 16 + 14 = 80.
    return QSize(int(2 * kInset + kIconExtent + 2 * kGap + kChevronExtent), barHeight);
}

QRectF ChatProjectBar::nameRect() const
{
    const qreal left = kInset + kIconExtent + kGap;
    const qreal right = width() - kInset - kChevronExtent - kGap;
    // At a width of 200 the name runs from 42 to 162. At the minimum of 80 both edges meet at 42,
    // and below that the clamp keeps the width from going negative.
    return QRectF(left, 0, std::max<qreal>(0, right - left), height());
}

QString ChatProjectBar::shownName() const
{
    return QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, nameRect().width());
}

void ChatProjectBar::paintEvent(QPaintEvent *)
{
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), colors.chatChrome());
    // Drawn before the opacity changes, so background and separator keep full strength while the
    // content dims.
    kitPainting::drawHorizontalHairline(painter, 0, width(), height() - 0.5, colors.separator(),
                                        devicePixelRatioF());
    if (!isEnabled())
        painter.setOpacity(0.4);
    else if (isDown())
        painter.setOpacity(0.6);
    const QColor accent = colors.blue();
    const qreal dpr = devicePixelRatioF();
    const QPixmap folder = kitPainting::tintedIcon(topicIcon(TopicIcon::folder),
                                                   QSize(kIconExtent, kIconExtent), dpr, accent);
    painter.drawPixmap(QRectF(kInset, (height() - kIconExtent) / 2, kIconExtent, kIconExtent), folder,
                       QRectF(folder.rect()));
    painter.setPen(accent);
    painter.drawText(nameRect(), Qt::AlignLeft | Qt::AlignVCenter, shownName());
    const QPixmap chevron = kitPainting::tintedIcon(
        chevronRight(), QSize(kChevronExtent, kChevronExtent), dpr, colors.secondary());
    painter.drawPixmap(QRectF(width() - kInset - kChevronExtent, (height() - kChevronExtent) / 2,
                              kChevronExtent, kChevronExtent),
                       chevron, QRectF(chevron.rect()));
    if (kitPainting::showsFocusRing(this)) {
        // Undoes the dimming above, so the focus ring stays fully visible on a pressed bar.
        painter.setOpacity(1);
        painter.setPen(QPen(accent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    }
}

} // namespace talvane
