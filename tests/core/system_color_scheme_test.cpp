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

    void init()
    {
        m_portal.holdAnswers = false;
        m_portal.held.clear();
    }

    // The portal's answer decides once it arrives: 1 is dark, 2 light, anything else states no
    // preference and leaves the palette's answer (light in a program without a GUI).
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
        SystemColorScheme colorScheme;
        QTRY_VERIFY(!colorScheme.waitingForPortal());
        QCOMPARE(colorScheme.dark(), expected.value_or(false));
    }

    // A portal that holds its answer does not hold up construction; the answer applies when it comes.
    void portalAnswerAppliedWhenItArrives()
    {
        m_portal.colorScheme = 1;
        m_portal.holdAnswers = true;
        SystemColorScheme scheme;
        QVERIFY(scheme.waitingForPortal());
        QVERIFY(!scheme.dark());
        QSignalSpy changed(&scheme, &SystemColorScheme::changed);

        QTRY_COMPARE(m_portal.held.size(), 1);
        QCoreApplication::processEvents();
        QVERIFY(!scheme.dark());
        m_portal.releaseHeld();
        QVERIFY(changed.wait(5000));
        QVERIFY(scheme.dark());
        QVERIFY(!scheme.waitingForPortal());
    }

    // A change announced while the answer is on its way is newer than the answer, which is dropped.
    void announcedChangeWinsOverLateAnswer()
    {
        m_portal.colorScheme = 2;
        m_portal.holdAnswers = true;
        SystemColorScheme scheme;
        QSignalSpy changed(&scheme, &SystemColorScheme::changed);
        QTRY_COMPARE(m_portal.held.size(), 1);

        m_portal.change(1);
        QVERIFY(changed.wait(5000));
        m_portal.releaseHeld();
        QTRY_VERIFY(!scheme.waitingForPortal());
        QVERIFY(scheme.dark());
        QCOMPARE(changed.count(), 1);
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
