#pragma once

#include <QWidget>

namespace talvane {

class IosLabel;

/// One line under a running reply: a small spinner, the label (an
/// interface-text key), " · " and the elapsed time in the form of
/// formatLoadingDuration, in 12-pixel secondary text with tabular figures so
/// that the line does not shift while the digits change. Only the label is
/// repainted on a tick.
class ChatLoadingStatus final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatLoadingStatus(QWidget *parent = nullptr);

    void setLabel(const QString &key);
    void setElapsed(qint64 milliseconds);
    [[nodiscard]] QString text() const;

protected:
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();

    QWidget *m_spinner;
    IosLabel *m_text;
    QString m_key;
    qint64 m_elapsed = 0;
    int m_timer = 0;
};

} // namespace talvane
