#pragma once

#include <QObject>

#include <optional>

class QDBusVariant;

namespace talvane {

/// The desktop's light or dark preference as the freedesktop settings portal
/// tells it: `org.freedesktop.portal.Settings.Read("org.freedesktop.appearance",
/// "color-scheme")` on the session bus, 1 meaning dark and 2 light. Empty when
/// there is no session bus or portal, or the desktop states no preference (0).
/// Blocks for at most `timeoutMs` waiting for the portal's answer.
[[nodiscard]] std::optional<bool> readDesktopPrefersDark(int timeoutMs = 1000);

/// Follows the desktop's brightness: the portal's "color-scheme" setting and
/// its SettingChanged signal; without an answer from the portal, the lightness
/// of the platform palette's window colour (Qt 6.4 has no colour-scheme API).
/// The palette is consulted only while the application has not set a palette of
/// its own (Qt::AA_SetPalette): after that it shows our theme, not the desktop's.
///
/// GUI thread only. Emits `changed()` when `dark()` flips.
class SystemColorScheme final : public QObject
{
    Q_OBJECT

public:
    explicit SystemColorScheme(QObject *parent = nullptr);

    [[nodiscard]] bool dark() const noexcept { return m_dark; }

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onPortalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void update(bool dark);
    [[nodiscard]] static std::optional<bool> paletteIsDark();

    /// The portal answered with a preference; the palette is no longer consulted.
    bool m_fromPortal = false;
    bool m_dark = false;
};

} // namespace talvane
