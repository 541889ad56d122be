#include "core/system_color_scheme.h"

#include "fake_portal.h"
#include "test_main.h"

#include <QSignalSpy>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

class SystemColorSchemeTest : public QObject
{
    Q_OBJECT

private:
    FakePortalSettings m_portal;

private Q_SLOTS:
    void initTestCase()
    {
        if (const std::optional<QString> reason = m_portal.registerOnSessionBus())
            QSKIP(qPrintable(*reason));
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
#include "moc_fake_portal.cpp"
#include "system_color_scheme_test.moc"
