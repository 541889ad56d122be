#include "core/system_color_scheme.h"

#include "test_main.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QSignalSpy>

using namespace talvane;
using namespace Qt::StringLiterals;

/// A stand-in for the desktop's settings portal on the test's own session bus.
class FakePortalSettings : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint colorScheme = 0;

    void change(uint scheme)
    {
        colorScheme = scheme;
        Q_EMIT SettingChanged(u"org.freedesktop.appearance"_s, u"color-scheme"_s,
                              QDBusVariant(QVariant::fromValue(scheme)));
    }

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (group == u"org.freedesktop.appearance" && key == u"color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(colorScheme))));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(0u))));
    }

Q_SIGNALS:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

class SystemColorSchemeTest : public QObject
{
    Q_OBJECT

private:
    FakePortalSettings m_portal;

private Q_SLOTS:
    void initTestCase()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (run the tests through scripts/dev test)");
        if (bus.interface()->isServiceRegistered(u"org.freedesktop.portal.Desktop"_s))
            QSKIP("a real settings portal runs on this session bus");
        QVERIFY(bus.registerObject(u"/org/freedesktop/portal/desktop"_s, &m_portal,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(bus.registerService(u"org.freedesktop.portal.Desktop"_s));
    }

    // The portal's answer decides: 1 is dark, 2 light, anything else states no preference.
    void readsPortal_data()
    {
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::newRow("dark") << 1u << std::optional<bool>(true);
        QTest::newRow("light") << 2u << std::optional<bool>(false);
        QTest::newRow("no preference") << 0u << std::optional<bool>();
        QTest::newRow("unknown value") << 7u << std::optional<bool>();
    }
    void readsPortal()
    {
        QFETCH(uint, scheme);
        QFETCH(std::optional<bool>, expected);
        m_portal.colorScheme = scheme;
        QCOMPARE(readDesktopPrefersDark(), expected);
    }

    // A change announced by the portal flips dark() and notifies once; the same value again does not.
    void followsPortalChanges()
    {
        m_portal.colorScheme = 2;
        SystemColorScheme scheme;
        QVERIFY(!scheme.dark());
        QSignalSpy changed(&scheme, &SystemColorScheme::changed);

        m_portal.change(1);
        QVERIFY(changed.wait(5000));
        QVERIFY(scheme.dark());

        m_portal.change(1);
        m_portal.change(2);
        QTRY_COMPARE(changed.count(), 2);
        QVERIFY(!scheme.dark());
    }
};

TALVANE_TEST_GUILESS_MAIN(SystemColorSchemeTest)
#include "system_color_scheme_test.moc"
