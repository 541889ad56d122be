#pragma once

#include <QSvgRenderer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace talvane {

/// The launch artwork that covers the window while the application starts:
/// the page background with, centred, the product icon (96 by 96, corners of
/// 24), the product name, the tagline "i18n.connect_with_your_ai" (only when
/// a message table is loaded) and an activity indicator in the accent. An
/// entrance animation of 650 ms (ease-out cubic) grows the icon from 0.9 and
/// fades the texts in while they rise 8. It takes pointer input, so nothing
/// beneath it is reachable, until told to let it through.
class AppLaunchArtwork final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int iconExtent = 96;
    static constexpr int entranceMs = 650;

    explicit AppLaunchArtwork(QWidget *parent = nullptr);

    [[nodiscard]] bool taglineShown() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QSvgRenderer m_icon;
    QVariantAnimation m_entrance;
    QTimer m_spinner;
    QString m_tagline;
    qreal m_progress = 0;
    int m_phase = 0;
};

} // namespace talvane
