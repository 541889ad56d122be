/*
 * Starts the real program twice on one data folder and checks that the later start gives way. The
 * first process must have painted and registered its bus name before others are started, and it
 * must still run when they have ended.
 */
#include "main/single_instance.h"

#include "started_program.h"
#include "test_main.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>

using namespace talvane;
using namespace Qt::StringLiterals;

class SecondStartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // While the program runs, a start with the same data folder ends at once
    // with success, every time, however early it ends; the first keeps running.
    void endsAndLeavesTheFirst()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (the test command starts one)");
        QTemporaryDir home;
        const QProcessEnvironment environment = test::programEnvironment(home.path());

        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(QStringLiteral(TALVANE_PROGRAM));
        QVERIFY(test::waitForFirstPaint(first));
        // The bus name is derived from the data folder, so this path has to be the one the program
        // uses under the same home.
        const QString name = SingleInstance::busName(home.filePath(u"data/Talvane"_s));
        // A first paint does not show that the name is registered, so the test waits for it
        // separately.
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(name), 10000);

        for (int start = 0; start < 5; ++start) {
            QProcess second;
            second.setProcessEnvironment(environment);
            second.start(QStringLiteral(TALVANE_PROGRAM));
            QVERIFY(second.waitForFinished(30000));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
        }
        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished();
    }
};

TALVANE_TEST_MAIN(SecondStartTest)
#include "second_start_test.moc"
