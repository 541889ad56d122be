#pragma once

#include <QTimer>
#include <QWidget>

namespace talvane {

/// The kit's spinning activity indicator in the secondary colour, `extent`
/// across; it turns only while shown.
class AgentSpinner final : public QWidget
{
    Q_OBJECT

public:
    explicit AgentSpinner(int extent, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_phase = 0;
};

} // namespace talvane
