/*
 * Builds the shared page frame, a bar above a scrolling column, and lets a page empty and refill
 * that column. Closing and pushing are handed to the page route helpers, with closePage passing on
 * the result. A page that rebuilds calls clearContent first and then adds its new widgets to the
 * content layout.
 */
#include "agent/widgets/agent_page.h"

#include "agent/widgets/agent_icons.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_nav_button.h"
#include "ui/page_scroll_column.h"

#include <QLayoutItem>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

AgentPage::AgentPage(const QString &titleKey, QWidget *parent) : QWidget(parent)
{
    auto *back = new IosNavButton(agentIcon(AgentIcon::back), [this] { closePage(); });
    back->setObjectName(u"back"_s);
    back->setAccessibleName(T(u"i18n.back"_s));
    m_back = back;
    m_bar = iosAppBar(titleKey, {}, nullptr, back);

    m_content = new QVBoxLayout;
    m_scroll = pageScrollColumn(m_content);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_bar);
    layout->addWidget(m_scroll, 1);
}

void AgentPage::closePage(const QVariant &result)
{
    closePageRoute(this, result);
}

QCoro::Task<QVariant> AgentPage::pushPage(QWidget *context, QWidget *page)
{
    return pushPageRoute(context, page);
}

void AgentPage::clearContent()
{
    // Read before the column is emptied, because a shorter column would clamp the scroll bar's
    // value.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    while (QLayoutItem *item = m_content->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Later: the rebuild may have been asked for by one of these widgets.
            widget->hide();
            widget->deleteLater();
        }
        // A layout item does not own its widget, so the two are deleted separately; a spacer has
        // no widget and only the item goes.
        delete item;
    }
    // The rebuilt column gets its height at the next layout pass; scroll back
    // to where the reader was once it has.
    QMetaObject::invokeMethod(
        m_scroll, [scroll = m_scroll, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); },
        Qt::QueuedConnection);
}

void AgentPage::setBackEnabled(bool enabled)
{
    // The cast holds because the constructor stores an IosNavButton in m_back.
    static_cast<IosNavButton *>(m_back)->setAction(
        enabled ? std::function<void()>([this] { closePage(); }) : std::function<void()>());
}

void AgentPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), IosColors::current().background());
}

} // namespace talvane
