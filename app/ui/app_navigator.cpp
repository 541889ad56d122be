/*
 * Keeps pages in a stacked widget beside a parallel list of pending results, so that opening a
 * page can be awaited like a call. A push adds to both and suspends; a pop takes the last of both,
 * restores the focus and completes the result. The free functions find the navigator by walking up
 * the parents of a widget and wrap the page in a frame before pushing it.
 */
#include "ui/app_navigator.h"

#include "ui/desktop_detail_frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

namespace talvane {

AppNavigator::AppNavigator(QWidget *root, QWidget *parent) : QStackedWidget(parent)
{
    addWidget(root);
}

AppNavigator::~AppNavigator()
{
    // Waiting pushers hear "none" for every page still open.
    while (canPop())
        pop();
}

QCoro::Task<QVariant> AppNavigator::push(QWidget *page)
{
    // The focus is noted before the new page takes it, for pop to give back.
    const Pushed pushed{Completion<QVariant>(), QApplication::focusWidget()};
    m_pushed.append(pushed);
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus(Qt::OtherFocusReason);
    co_return co_await pushed.result;
}

void AppNavigator::pop(const QVariant &result)
{
    if (!canPop())
        return;
    // Pages are appended at the end, so the last widget belongs to the last entry of m_pushed; the
    // root has no entry.
    QWidget *page = widget(count() - 1);
    removeWidget(page);
    const Pushed pushed = m_pushed.takeLast();
    // The remembered widget may have been deleted meanwhile, or may sit outside the page now
    // shown; the focus then stays as it is.
    if (pushed.focusBefore && currentWidget()->isAncestorOf(pushed.focusBefore))
        pushed.focusBefore->setFocus(Qt::OtherFocusReason);
    page->hide();
    // Deletion waits for the event loop, since the call may come from a button inside this page.
    page->deleteLater();
    // Completed last, so that the waiting code finds the page already off the stack.
    pushed.result.complete(result);
}

void AppNavigator::popToRoot()
{
    while (canPop())
        pop();
}

void AppNavigator::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && canPop()) {
        auto *back = currentWidget()->findChild<QAbstractButton *>(QStringLiteral("back"));
        if (back && back->isVisible() && back->isEnabled()) {
            event->accept();
            back->click();
            return;
        }
    }
    QStackedWidget::keyPressEvent(event);
}

AppNavigator *AppNavigator::of(const QWidget *widget)
{
    // The search starts at the parent, so passing a navigator finds the one around it, not itself.
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<AppNavigator *>(w))
            return navigator;
    }
    return nullptr;
}

QWidget *appPageRoute(QWidget *page)
{
    return new DesktopDetailFrame(page);
}

QCoro::Task<QVariant> pushPageRoute(QWidget *context, QWidget *page)
{
    AppNavigator *navigator = AppNavigator::of(context);
    if (!navigator) {
        delete page;
        co_return QVariant();
    }
    co_return co_await navigator->push(appPageRoute(page));
}

void closePageRoute(QWidget *page, const QVariant &result)
{
    // `page` serves to find the navigator; pop closes the top page, so call this while `page` is
    // on top.
    if (AppNavigator *navigator = AppNavigator::of(page))
        navigator->pop(result);
}

} // namespace talvane
