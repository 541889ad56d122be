#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QTimer;

namespace talvane {

class IosLabel;

/// A short floating notice near the bottom of the application view. It lets
/// all input through, lasts 2 s and replaces a notice still shown in the same
/// view. It stands above every visible control marked with `keepClear` that
/// it would otherwise cover (the chat's composer), so that what the user is
/// typing stays in sight.
class AppNotice final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int durationMs = 2000;
    static constexpr int maxWidth = 420;
    static constexpr int bottomMargin = 32;

    /// The space kept between a notice and a control it stays above.
    static constexpr int keepClearGap = 12;

    AppNotice(QWidget *context, const QString &key);

    /// Marks `control` as one that notices never cover.
    static void keepClear(QWidget *control);

    [[nodiscard]] QString text() const;
    [[nodiscard]] QTimer *timer() const { return m_timer; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    IosLabel *m_label;
    QList<QPointer<QWidget>> m_keptClear;
    QTimer *m_timer;
};

/// Shows `key` (an interface-text key, or a ready text) as the floating
/// notice over the application view that holds `context`.
AppNotice *showAppNotice(QWidget *context, const QString &key);

} // namespace talvane
