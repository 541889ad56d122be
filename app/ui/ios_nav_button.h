#pragma once

#include <QAbstractButton>

#include <functional>

namespace talvane {

/// The plain icon button of navigation bars: at least 44 by 44 with 14 of
/// spacing left and right, its icon at 23 in the accent. Without an action it
/// is disabled and its icon drawn in the quaternary fill. The icon's shape is
/// taken from its alpha; its own colours are replaced.
class IosNavButton final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int iconExtent = 23;

    explicit IosNavButton(const QIcon &icon, std::function<void()> action = {},
                          QWidget *parent = nullptr);

    /// An empty action disables the button.
    void setAction(std::function<void()> action);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_action;
};

} // namespace talvane
