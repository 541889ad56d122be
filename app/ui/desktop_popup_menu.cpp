/*
 * Builds a small scrolling menu beside a control and reports the index of the entry chosen. The
 * overlay covers the application view and holds a panel, which holds a scroll area with one button
 * per entry. Clicks and the keys caught by the event filter both end in close with an index, and
 * the coroutine at the end turns that value, or its absence, into an optional. Entry order, the
 * order of m_items and the reported index must agree.
 */
#include "ui/desktop_popup_menu.h"

#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace talvane {

namespace {

// Shared by the panel's outline, the clipping of highlights and the shadow, which have to follow
// the same corners.
constexpr qreal panelRadius = 10;
constexpr QRgb shadowColor = 0x33000000;

// One entry: icon 18, a gap of 10 and the label at 14, with a square highlight
// while pressed, hovered or focused.
class MenuItem final : public QAbstractButton
{
public:
    // `panel` must be an ancestor of the item, because painting maps coordinates between the two.
    MenuItem(const DesktopPopupMenu::Entry &entry, QWidget *panel, QWidget *parent)
        : QAbstractButton(parent), m_panel(panel), m_destructive(entry.destructive)
    {
        setText(entry.label);
        setIcon(entry.icon);
        setIconSize(QSize(18, 18));
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(DesktopPopupMenu::entryHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_Hover);
    }

    QSize sizeHint() const override
    {
        return QSize(DesktopPopupMenu::maxWidth, DesktopPopupMenu::entryHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse() || hasFocus()) {
            QColor highlight = colors.label();
            highlight.setAlphaF(isDown() ? 0.12f : 0.06f);
            // The first and last entries must not paint over the panel's rounded corners.
            QPainterPath panelShape;
            // The panel's origin is mapped into this item's coordinates, so the shape stays right
            // while the list is scrolled. For an item 44 below the panel's top, the shape starts
            // at y = -44.
            panelShape.addRoundedRect(QRectF(mapFrom(m_panel, QPoint(0, 0)), QSizeF(m_panel->size())),
                                      panelRadius, panelRadius);
            // The clip is undone afterwards, so that it applies to the highlight and not to the
            // icon and label.
            painter.save();
            painter.setClipPath(panelShape);
            painter.fillRect(rect(), highlight);
            painter.restore();
        }
        const QColor iconColor = m_destructive ? colors.destructive() : colors.secondary();
        const QColor labelColor = m_destructive ? colors.destructive() : colors.label();
        int x = 12;
        if (!icon().isNull()) {
            const QPixmap pixmap = kitPainting::tintedIcon(icon(), iconSize(), devicePixelRatioF(),
                                                           iconColor);
            painter.drawPixmap(QRectF(x, (height() - 18) / 2.0, 18, 18), pixmap, QRectF(pixmap.rect()));
        }
        // Advances even without an icon, so that labels line up at 40. In an entry 224 wide that
        // leaves 172 for the text, after 12 on the right.
        x += 18 + 10;
        const IosTextStyle style{14};
        painter.setFont(style.font(font()));
        painter.setPen(labelColor);
        const QRect labelRect(x, 0, width() - x - 12, height());
        painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(text(), Qt::ElideRight, labelRect.width()));
    }

private:
    QWidget *m_panel;
    bool m_destructive;
};

// The rounded panel: surface, hairline border, and its content clipped to the shape.
class MenuPanel final : public QWidget
{
public:
    explicit MenuPanel(QWidget *parent) : QWidget(parent)
    {
        // The panel can hold the focus itself, with no entry focused yet; the first Up or Down
        // then moves into the list.
        setFocusPolicy(Qt::StrongFocus);
        setObjectName(QStringLiteral("desktop-popup-menu"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal hairline = kitPainting::hairlineWidth(devicePixelRatioF());
        // A pen is centred on its path, so half a hairline of inset keeps the border from being
        // cut off at the widget's edge.
        const QRectF shape = QRectF(rect()).adjusted(hairline / 2, hairline / 2, -hairline / 2,
                                                     -hairline / 2);
        painter.setPen(QPen(colors.separator(), hairline));
        painter.setBrush(colors.surface());
        painter.drawRoundedRect(shape, panelRadius, panelRadius);
    }
};

} // namespace

// The scroll area is created inside the panel, so m_panel must stay declared before m_scroll:
// members are initialised in the order of declaration.
DesktopPopupMenu::DesktopPopupMenu(QWidget *anchor, const QList<Entry> &entries)
    : ModalOverlay(anchor, Qt::transparent), m_panel(new MenuPanel(this)),
      m_scroll(new QScrollArea(m_panel))
{
    setAccessibleName(T(QStringLiteral("i18n.dismiss")));
    const QWidget *host = parentWidget();
    // Taken once, in the host's coordinates. Later layouts reuse it, so the menu doesn't follow an
    // anchor that moves while it is open.
    m_anchor = QRect(anchor->mapTo(host, QPoint(0, 0)), anchor->size());

    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the scroll area out of the Tab order, so that Tab goes between entries.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(m_scroll);
    auto *listLayout = new QVBoxLayout(list);
    // The 4 above and 4 below are the 8 that geometry adds to the height of the entries; change
    // them together.
    listLayout->setContentsMargins(0, 4, 0, 4);
    listLayout->setSpacing(0);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto *item = new MenuItem(entries.at(i), m_panel, list);
        listLayout->addWidget(item);
        item->installEventFilter(this);
        // The index is captured by value, since the loop variable is gone by the time of a click.
        connect(item, &QAbstractButton::clicked, this, [this, i] { close(int(i)); });
        m_items.append(item);
    }
    // Takes any surplus height, so that the entries stay packed at the top.
    listLayout->addStretch();
    m_scroll->setWidget(list);
    // The panel paints the surface; the scroll area and its list stay see-through
    // (setWidget turns the list's background filling on).
    list->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(m_scroll);
    m_panel->installEventFilter(this);
}

QRect DesktopPopupMenu::geometry(QSize available, const QRect &anchor, int entryCount)
{
    const int w = std::min(maxWidth, available.width() - 2 * margin);
    // Three entries want 3 * 40 + 8 = 128; in an area 100 high they get 84 and the list scrolls.
    const int h = std::min(entryCount * entryHeight + 8, available.height() - 2 * margin);
    const int anchorRight = anchor.x() + anchor.width();
    const int anchorBottom = anchor.y() + anchor.height();
    // std::clamp needs a lower bound no greater than the upper one, which the inner max ensures in
    // a very narrow area. In a width of 800, an anchor ending at 740 gives left 516; one ending at
    // 150 would give -74 and is moved to 8.
    const int left = std::clamp(anchorRight - w, margin,
                                std::max(margin, available.width() - w - margin));
    int top = anchorBottom + gap;
    // In a height of 600, an anchor at y 520, 32 high, puts a menu of 128 at 558, ending at 686
    // and past 592; it goes above instead, at 520 - 128 - 6 = 386.
    if (top + h > available.height() - margin)
        top = anchor.y() - h - gap;
    // Where neither side has room, the panel is pushed back inside the area and may cover the
    // anchor.
    top = std::clamp(top, margin, std::max(margin, available.height() - h - margin));
    return QRect(left, top, std::max(0, w), std::max(0, h));
}

void DesktopPopupMenu::layoutContent()
{
    m_panel->setGeometry(geometry(size(), m_anchor, int(m_items.size())));
}

QRect DesktopPopupMenu::contentRect() const
{
    return m_panel->geometry();
}

void DesktopPopupMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The shadow falls outside the panel's own rectangle, where the panel cannot paint, so the
    // overlay draws it.
    kitPainting::paintSoftShadow(painter, QRectF(m_panel->geometry()), panelRadius,
                                 QColor::fromRgba(shadowColor), QPointF(0, 6), 20);
}

bool DesktopPopupMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == m_panel || m_items.contains(watched))) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // -1 when the key came to the panel itself and no entry is current.
        const qsizetype current = m_items.indexOf(static_cast<QWidget *>(watched));
        const qsizetype count = m_items.size();
        int step = 0;
        if (key->key() == Qt::Key_Down)
            step = 1;
        else if (key->key() == Qt::Key_Up)
            step = -1;
        if (step != 0 && count > 0) {
            // From the panel, Down goes to the first entry and Up to the last. Otherwise the step
            // wraps round: with three entries, Up from 0 gives (0 - 1 + 3) % 3 = 2. Adding count
            // keeps the remainder from being negative.
            const qsizetype next = current < 0 ? (step > 0 ? 0 : count - 1)
                                               : (current + step + count) % count;
            m_items.at(next)->setFocus(Qt::TabFocusReason);
            // Setting the focus from code doesn't scroll the list, so an entry out of view is
            // brought in here.
            m_scroll->ensureWidgetVisible(m_items.at(next));
            return true;
        }
        // Return on the panel chooses nothing and goes on to the base class.
        if (current >= 0 && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            close(int(current));
            return true;
        }
    }
    return ModalOverlay::eventFilter(watched, event);
}

QCoro::Task<std::optional<int>> showDesktopPopupMenuIndex(QWidget *anchor,
                                                          QList<DesktopPopupMenu::Entry> entries)
{
    auto *menu = new DesktopPopupMenu(anchor, entries);
    // Taken before opening, so that the wait below does not need the menu pointer any more.
    const Completion<QVariant> closed = menu->closed();
    menu->open(menu->panel());
    const QVariant chosen = co_await closed;
    // Validity tells a dismissal from a choice; the number could not, since 0 is the first entry.
    if (!chosen.isValid())
        co_return std::nullopt;
    co_return chosen.toInt();
}

} // namespace talvane
