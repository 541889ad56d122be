#pragma once

#include "core/completion.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

#include <QCoro/QCoroTask>

namespace talvane {

/// A stack of pages, the top one shown. Pages open and close without a
/// transition. A pushed page is owned by the navigator and deleted when it is
/// popped. GUI thread only.
class AppNavigator final : public QStackedWidget
{
    Q_OBJECT

public:
    /// `root` is the first page; it cannot be popped.
    explicit AppNavigator(QWidget *root, QWidget *parent = nullptr);
    ~AppNavigator() override;

    /// Shows `page` on top and completes with the value it is popped with
    /// (none when popped without one, also when the navigator goes away).
    QCoro::Task<QVariant> push(QWidget *page);
    /// Closes the top page with `result`; does nothing on the root page.
    void pop(const QVariant &result = {});
    /// Pops every page above the root without a value.
    void popToRoot();
    [[nodiscard]] bool canPop() const { return count() > 1; }

    /// The navigator that holds `widget`, if any.
    [[nodiscard]] static AppNavigator *of(const QWidget *widget);

protected:
    /// Escape on a pushed page presses its back button (a button named "back"),
    /// so that the page closes as it would by the pointer, through whatever the
    /// page asks first. Controls that use Escape themselves keep it.
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Pushed
    {
        Completion<QVariant> result;
        QPointer<QWidget> focusBefore;
    };
    QList<Pushed> m_pushed;
};

/// The desktop page route: `page` inside a DesktopDetailFrame, ready to push.
[[nodiscard]] QWidget *appPageRoute(QWidget *page);

/// Pushes `page` as a page route in the navigator that holds `context` and
/// completes with what it closes with (none, and `page` deleted, when no
/// navigator holds `context`).
QCoro::Task<QVariant> pushPageRoute(QWidget *context, QWidget *page);
/// Closes `page` with `result` in the navigator that holds it.
void closePageRoute(QWidget *page, const QVariant &result = {});

} // namespace talvane
