/*
 * Provides the common page frame and the way pages open and close through the navigator. An outer
 * layout stacks the bar, the scroll area and the pinned widget; inside the scroll area a column
 * holds the content layout followed by a stretch. Subclasses fill the content layout and may empty
 * and refill it, with the scroll position put back afterwards. A page is pushed with pushPage,
 * whose task completes with the value that closePage pops.
 */
#include "provider/widgets/scroll_page.h"

#include "provider/widgets/provider_icons.h"
#include "ui/app_navigator.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_nav_button.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace talvane {

namespace {

/// The scrolling column, on the page background. It paints that background
/// itself: the scroll area's viewport does not, and a transparent column
/// would show whatever was drawn there before.
class Column final : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), IosColors::current().background());
    }
};

} // namespace

ScrollPage::ScrollPage(QWidget *parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_scroll(new QScrollArea(this)),
      m_column(nullptr), m_content(new QVBoxLayout)
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_scroll, 1);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *column = new Column;
    m_column = new QVBoxLayout(column);
    m_column->setContentsMargins(0, 0, 0, 24);
    m_column->setSpacing(0);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    // The order matters: the content is item 0 and the stretch item 1, and fillHeight addresses
    // them by these indexes.
    m_column->addLayout(m_content);
    m_column->addStretch(1);
    m_scroll->setWidget(column);
}

// The scroll area is already in the layout, so the bar is inserted at index 0 to stand above it.
void ScrollPage::setAppBar(IosAppBar *bar)
{
    m_layout->insertWidget(0, bar);
    m_bar = bar;
}

// Moves the stretch factor from the empty space at the end to the content, changing the pair from
// 0 and 1 to 1 and 0.
void ScrollPage::fillHeight()
{
    m_column->setStretch(0, 1);
    m_column->setStretch(1, 0);
}

void ScrollPage::clearContent()
{
    // The focus would otherwise move on from a deleted row to the next control
    // and scroll the column there; the rebuilt page keeps its place instead.
    if (QWidget *focused = QApplication::focusWidget(); focused && m_scroll->isAncestorOf(focused))
        setFocus(Qt::OtherFocusReason);
    // An emptied column shrinks the scroll range and pulls the value towards 0. The old value, say
    // 400, is set again on the next turn of the event loop, once the caller has refilled the
    // column; if the new range is shorter, the bar limits it. The timer is tied to the page and
    // does not fire after its deletion.
    const int kept = m_scroll->verticalScrollBar()->value();
    QTimer::singleShot(0, this, [this, kept] { m_scroll->verticalScrollBar()->setValue(kept); });
    while (QLayoutItem *item = m_content->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, so hiding keeps the old widget from showing among
            // the new ones until then. The layout item belongs to the caller after takeAt and is
            // deleted separately.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void ScrollPage::setBottom(QWidget *bottom)
{
    auto *holder = new QWidget(this);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(16, 10, 16, 16);
    layout->addWidget(bottom);
    m_layout->addWidget(holder);
    m_bottom = holder;
}

QWidget *ScrollPage::padded(QWidget *inner, QMargins margins)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->addWidget(inner);
    return box;
}

QWidget *ScrollPage::backButton(std::function<void()> action)
{
    auto *button = new IosNavButton(providerIcon(ProviderIcon::back), std::move(action));
    button->setObjectName(QStringLiteral("back"));
    return button;
}

// Does nothing when no navigator holds the page.
void ScrollPage::closePage(const QVariant &result)
{
    if (AppNavigator *navigator = AppNavigator::of(this))
        navigator->pop(result);
}

QCoro::Task<QVariant> ScrollPage::pushPage(QWidget *context, QWidget *page)
{
    AppNavigator *navigator = AppNavigator::of(context);
    if (!navigator) {
        // No navigator will take over the page, so it is deleted here instead of leaking, and the
        // caller sees the same invalid value as for a page closed without a result.
        delete page;
        co_return QVariant();
    }
    co_return co_await navigator->push(appPageRoute(page));
}

void ScrollPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), IosColors::current().background());
}

} // namespace talvane
