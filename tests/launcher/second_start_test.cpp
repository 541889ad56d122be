#include "main/single_instance.h"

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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"TALVANE_PRINT_FIRST_PAINT"_s, u"1"_s);
        environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));

        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(QStringLiteral(TALVANE_PROGRAM));
        QByteArray output;
        while (!output.contains("first-paint")) {
            QVERIFY2(first.waitForReadyRead(30000), first.readAllStandardError().constData());
            output += first.readAllStandardOutput();
        }
        const QString name = SingleInstance::busName(home.filePath(u"data/Talvane"_s));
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
