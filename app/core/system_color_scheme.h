#pragma once

#include <QObject>

#include <optional>

class QDBusConnection;
class QDBusVariant;

namespace talvane {

/// Follows the desktop's brightness: the freedesktop settings portal's
/// "color-scheme" ("org.freedesktop.appearance"; 1 dark, 2 light, anything else
/// no preference) and its SettingChanged signal; without a preference from the
/// portal, the lightness of the platform palette's window colour (Qt 6.4 has no
/// colour-scheme API). The palette is consulted only while the application has
/// not set a palette of its own (Qt::AA_SetPalette): after that it shows our
/// theme, not the desktop's.
///
/// Construction never waits on the session bus: it starts from the palette and
/// asks the portal once without blocking; the answer is applied when it arrives,
/// unless the portal announced a change first (the announcement is newer).
///
/// GUI thread only. Emits `changed()` when `dark()` flips.
class SystemColorScheme final : public QObject
{
    Q_OBJECT

public:
    explicit SystemColorScheme(QObject *parent = nullptr);

    [[nodiscard]] bool dark() const noexcept { return m_dark; }
    /// Whether the portal's answer to the first question is still awaited.
    [[nodiscard]] bool waitingForPortal() const noexcept { return m_waiting; }

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onPortalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void askPortal(const QDBusConnection &bus);
    void update(bool dark);
    [[nodiscard]] static std::optional<bool> paletteIsDark();

    /// The portal answered with a preference; the palette is no longer consulted.
    bool m_fromPortal = false;
    bool m_dark = false;
    bool m_waiting = false;
    /// The portal announced a change after the question was asked.
    bool m_announced = false;
};

} // namespace talvane
