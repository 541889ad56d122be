#pragma once

#include <QProxyStyle>

namespace talvane {

/// Fusion, the style the application's screens are drawn for, with the menu
/// bar's overflow chevrons and the line edit's clear button drawn in code.
/// The stock icons are PNGs read through QImageReader, which makes Qt load
/// every image-format plugin (and the image libraries behind them) while the
/// main window and the home are being built; drawing them keeps that work and
/// memory off the start-up path. The application keeps this style because it is built on Fusion.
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
