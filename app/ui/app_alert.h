#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace talvane {

/// One button of an alert: its label (an interface-text key), the value the
/// alert closes with when it is chosen, and whether it is destructive.
struct AlertAction
{
    QString labelKey;
    QVariant value;
    bool destructive = false;
};

/// The content of an alert: an optional title, a message and a row (two
/// actions) or column of buttons, on a rounded surface 270 wide. Texts wrap;
/// one too long for the window (a name of thousands of characters) ends in an
/// ellipsis after a few lines, so that the buttons stay in view.
class IosAlert final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int alertWidth = 270;
    static constexpr qreal cornerRadius = 14;
    static constexpr int maxTitleLines = 6;
    static constexpr int maxMessageLines = 14;

    IosAlert(const QString &titleKey, const QString &messageKey, const QList<AlertAction> &actions,
             QWidget *parent = nullptr);

    [[nodiscard]] QList<QWidget *> buttons() const { return m_buttons; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QWidget *> m_buttons;
    bool m_horizontal;
};

/// The closing action of an alert that only informs: "i18n.ok".
[[nodiscard]] AlertAction okAlertAction();

/// Shows an alert over the application view that holds `context`, as a
/// modal pop-up, and completes with the chosen action's value, or none when
/// it was dismissed. Without actions it offers "i18n.ok" alone (value true).
QCoro::Task<QVariant> showAppAlert(QWidget *context, QString titleKey, QString messageKey,
                                   QList<AlertAction> actions = {});

} // namespace talvane
