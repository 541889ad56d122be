#pragma once

#include <QString>
#include <QWidget>

class QTimer;

namespace talvane {

class IosLabel;

/// A short floating notice near the bottom of the application view. It lets
/// all input through, lasts 2 s and replaces a notice still shown in the same
/// view.
class AppNotice final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int durationMs = 2000;
    static constexpr int maxWidth = 420;
    static constexpr int bottomMargin = 32;

    AppNotice(QWidget *context, const QString &key);

    [[nodiscard]] QString text() const;
    [[nodiscard]] QTimer *timer() const { return m_timer; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    IosLabel *m_label;
    QTimer *m_timer;
};

/// Shows `key` (an interface-text key, or a ready text) as the floating
/// notice over the application view that holds `context`.
AppNotice *showAppNotice(QWidget *context, const QString &key);

} // namespace talvane
