#pragma once

#include <QString>
#include <QWidget>

namespace talvane {

/// A two-segment control: the two looked-up labels side by side in a rounded
/// track, the chosen one raised on the surface. Choosing the other segment
/// emits `requested`; the shown choice changes only through `setIndex`.
class SegmentedSwitch final : public QWidget
{
    Q_OBJECT

public:
    SegmentedSwitch(QString firstKey, QString secondKey, QWidget *parent = nullptr);

    [[nodiscard]] int index() const { return m_index; }
    void setIndex(int index);
    /// The segment's area, for clicks (tests).
    [[nodiscard]] QRect segmentRect(int index) const;

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void requested(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_keys[2];
    int m_index = 0;
};

} // namespace talvane
