#include "started_program.h"
#include "test_main.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>

using namespace talvane;
using namespace Qt::StringLiterals;

class QuitSignalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsAsByQuit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM, the session ending") << int(SIGTERM);
        QTest::newRow("SIGINT, Ctrl+C in a terminal") << int(SIGINT);
        QTest::newRow("SIGHUP, the terminal closing") << int(SIGHUP);
    }

    // The signals that ask a program to end end it as its Quit command does: through the event
    // loop, which stores a reply being received and saves the window's frame, with success.
    void endsAsByQuit()
    {
        QFETCH(int, signal);
        QTemporaryDir home;
        const QProcessEnvironment environment = test::programEnvironment(home.path());

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TALVANE_PROGRAM));
        QVERIFY(test::waitForFirstPaint(program));
        QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QSettings settings(home.filePath(u"config/Talvane/Talvane.conf"_s), QSettings::IniFormat);
        QVERIFY(settings.contains(u"TalvaneMainWindow/geometry"_s));
    }
};

TALVANE_TEST_MAIN(QuitSignalTest)
#include "quit_signal_test.moc"
