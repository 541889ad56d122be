#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace talvane::test {

/// A stand-in for the desktop's settings portal (org.freedesktop.portal.Settings)
/// on the test's own session bus, answering "color-scheme".
class FakePortalSettings : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint colorScheme = 0;

    /// Registers the portal on the session bus; the reason when that cannot be done.
    std::optional<QString> registerOnSessionBus()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return QStringLiteral("no session bus (run the tests through scripts/dev test)");
        const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        if (bus.interface()->isServiceRegistered(service))
            return QStringLiteral("a real settings portal runs on this session bus");
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            || !bus.registerService(service))
            return QStringLiteral("cannot register the fake portal");
        return std::nullopt;
    }

    /// Changes the scheme and announces it as the portal does.
    void change(uint scheme)
    {
        colorScheme = scheme;
        Q_EMIT SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                              QStringLiteral("color-scheme"), QDBusVariant(QVariant::fromValue(scheme)));
    }

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        const bool scheme = group == QStringLiteral("org.freedesktop.appearance")
                            && key == QStringLiteral("color-scheme");
        return QDBusVariant(
            QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme ? colorScheme : 0u))));
    }

Q_SIGNALS:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

} // namespace talvane::test
