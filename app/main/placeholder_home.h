#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace talvane {

class AppNavigator;
class MethodChannel;

/// The smallest home the start-up screen can show: a page with the product
/// name in its app bar and a row to the model services, in a navigator, which
/// reports its first load as done right after it is shown. The launcher's
/// "settings" command opens the model services while nothing is open above
/// the home. It stands where the chat screen goes.
class PlaceholderHome final : public QWidget
{
    Q_OBJECT

public:
    explicit PlaceholderHome(std::function<void()> onLoaded, QWidget *parent = nullptr);
    ~PlaceholderHome() override;

    [[nodiscard]] AppNavigator *navigator() const { return m_navigator; }
    /// Opens the model services page.
    void openProviders();

private:
    AppNavigator *m_navigator;
    std::unique_ptr<MethodChannel> m_menu;
};

} // namespace talvane
