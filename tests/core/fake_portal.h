#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <optional>
#include <utility>

namespace talvane::test {

/// A stand-in for the desktop's settings portal (org.freedesktop.portal.Settings)
/// on the test's own session bus, answering "color-scheme" at once or, while
/// `holdAnswers` is set, only when the test releases the answers.
class FakePortalSettings : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint colorScheme = 0;
    bool holdAnswers = false;
    /// Answers held back, each with the scheme of the moment it was asked.
    QList<QDBusMessage> held;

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

    /// Sends the held answers.
    void releaseHeld()
    {
        for (const QDBusMessage &answer : std::exchange(held, {}))
            QDBusConnection::sessionBus().send(answer);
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
        const QDBusVariant answer(
            QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme ? colorScheme : 0u))));
        if (holdAnswers) {
            setDelayedReply(true);
            held.append(message().createReply(QVariant::fromValue(answer)));
        }
        return answer;
    }

Q_SIGNALS:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

} // namespace talvane::test
