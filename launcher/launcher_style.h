#pragma once

#include <QProxyStyle>

namespace talvane {

/// Fusion, the style the application's screens are drawn for, with the menu
/// bar's overflow chevron drawn in code. The stock chevron is a PNG read
/// through QImageReader, which makes Qt load every image-format plugin while
/// the main window is being built; drawing it keeps that work off the start-up
/// path. The application keeps this style because it is built on Fusion.
class LauncherStyle final : public QProxyStyle
{
public:
    /// Over Fusion.
    LauncherStyle();
    /// Over `base`, which the style takes.
    explicit LauncherStyle(QStyle *base);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

} // namespace talvane
