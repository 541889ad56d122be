#pragma once

#include <QAbstractButton>

namespace talvane {

/// A plain text button of the agent pages: its label (an interface-text key)
/// in the accent colour, or the destructive colour, with 8 of padding above
/// and below and 14 beside; grey while disabled.
class AgentTextButton final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit AgentTextButton(const QString &labelKey, bool destructive = false,
                             QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_key;
    bool m_destructive;
};

} // namespace talvane
