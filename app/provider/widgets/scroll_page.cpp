#include "provider/widgets/scroll_page.h"

#include "provider/widgets/provider_icons.h"
#include "ui/app_navigator.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_nav_button.h"

#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace talvane {

namespace {

/// The scrolling column: transparent, so the page background shows.
class Column final : public QWidget
{
public:
    Column() { setAttribute(Qt::WA_TranslucentBackground); }
};

} // namespace

ScrollPage::ScrollPage(QWidget *parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_scroll(new QScrollArea(this)), m_content(new QVBoxLayout)
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_scroll, 1);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *column = new Column;
    auto *outer = new QVBoxLayout(column);
    outer->setContentsMargins(0, 0, 0, 24);
    outer->setSpacing(0);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    outer->addLayout(m_content);
    outer->addStretch(1);
    m_scroll->setWidget(column);
}

void ScrollPage::setAppBar(IosAppBar *bar)
{
    m_layout->insertWidget(0, bar);
    m_bar = bar;
}

void ScrollPage::clearContent()
{
    while (QLayoutItem *item = m_content->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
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

QWidget *ScrollPage::backButton(std::function<void()> action)
{
    auto *button = new IosNavButton(providerIcon(ProviderIcon::back), std::move(action));
    button->setObjectName(QStringLiteral("back"));
    return button;
}

void ScrollPage::closePage(const QVariant &result)
{
    if (AppNavigator *navigator = AppNavigator::of(this))
        navigator->pop(result);
}

QCoro::Task<QVariant> ScrollPage::pushPage(QWidget *context, QWidget *page)
{
    AppNavigator *navigator = AppNavigator::of(context);
    if (!navigator) {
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
