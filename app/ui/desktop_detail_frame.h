#pragma once

#include <QWidget>

namespace talvane {

/// The desktop frame of a page: fills its area with the page background and
/// shows the page at the top, centred, at most 920 wide and full height.
class DesktopDetailFrame final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxContentWidth = 920;

    /// The frame takes ownership of `content`.
    explicit DesktopDetailFrame(QWidget *content, QWidget *parent = nullptr);

    [[nodiscard]] QWidget *content() const { return m_content; }
    /// The content's rectangle in a frame of `size`.
    [[nodiscard]] static QRect contentGeometry(QSize size);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_content;
};

} // namespace talvane
