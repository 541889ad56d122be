#pragma once

#include "ui/ios_colors.h"

#include <QList>
#include <QWidget>

namespace talvane {

class IosLabel;

/// The bar at the top of every page (desktop form): 64 high, the title (an
/// interface-text key, 21, weight 600, one line) at the leading edge, an
/// optional leading widget in a 56-wide slot before it, action widgets after
/// it, a hairline in the separator colour along the bottom and no shadow.
class IosAppBar final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int barHeight = 64;
    static constexpr int leadingWidth = 56;
    static constexpr qreal titleSize = 21;

    /// `background` replaces the surface colour; a `titleWidget` replaces the
    /// looked-up title. The bar takes ownership of the widgets.
    IosAppBar(const QString &titleKey, const QList<QWidget *> &actions = {},
              IosColorRole background = nullptr, QWidget *leading = nullptr,
              QWidget *titleWidget = nullptr, QWidget *parent = nullptr);

    [[nodiscard]] IosLabel *titleLabel() const { return m_title; }
    [[nodiscard]] QColor backgroundColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    IosColorRole m_background;
    IosLabel *m_title = nullptr;
};

/// Builds the app bar of a page; see IosAppBar.
[[nodiscard]] IosAppBar *iosAppBar(const QString &titleKey, const QList<QWidget *> &actions = {},
                                   IosColorRole background = nullptr, QWidget *leading = nullptr,
                                   QWidget *titleWidget = nullptr);

} // namespace talvane
