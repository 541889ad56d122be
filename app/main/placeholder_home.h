#pragma once

#include <QWidget>

#include <functional>

namespace talvane {

/// The smallest home the start-up screen can show: a page with the product
/// name in its app bar and nothing to load, which reports its first load as
/// done right after it is shown. It stands where the chat screen goes.
class PlaceholderHome final : public QWidget
{
    Q_OBJECT

public:
    explicit PlaceholderHome(std::function<void()> onLoaded, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace talvane
