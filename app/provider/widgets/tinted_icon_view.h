#pragma once

#include "ui/ios_colors.h"

#include <QIcon>
#include <QWidget>

namespace talvane {

/// An icon of `extent` logical pixels, centred, in one colour of the kit taken
/// at each paint. It lets pointer input through to the row beneath.
class TintedIconView final : public QWidget
{
    Q_OBJECT

public:
    TintedIconView(const QIcon &icon, IosColorRole color, int extent, QWidget *parent = nullptr);

    void setColor(IosColorRole color);
    [[nodiscard]] QSize sizeHint() const override { return QSize(m_extent, m_extent); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon m_icon;
    IosColorRole m_color;
    int m_extent;
};

} // namespace talvane
