#pragma once

#include <QAbstractButton>

namespace talvane {

/// An on/off switch, 51 by 31: a white knob on the accent when on, on the
/// tertiary fill when off. A click flips it and emits `toggled`; the owner
/// decides what is stored and sets the shown value with setChecked.
class AgentSwitch final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit AgentSwitch(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return {51, 31}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace talvane
