#pragma once

#include <QProxyStyle>

namespace talvane {

/// The platform style with the menu bar's overflow chevron drawn in code.
/// The stock chevron is a PNG read through QImageReader, which makes Qt load
/// every image-format plugin while the main window is being built; drawing it
/// keeps that work off the start-up path.
class LauncherStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

} // namespace talvane
