#pragma once

#include <QAbstractButton>

#include <functional>

namespace talvane {

/// The filled primary button: full width, 50 high, corner radius 12, filled
/// with the accent, its label (an interface-text key) centred in the colour
/// on the accent. Without an action it is disabled and drawn in the tertiary fill.
class IosPrimaryButton final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit IosPrimaryButton(const QString &labelKey, std::function<void()> action = {},
                              QWidget *parent = nullptr);

    void setLabel(const QString &key);
    /// An empty action disables the button.
    void setAction(std::function<void()> action);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_key;
    std::function<void()> m_action;
};

} // namespace talvane
