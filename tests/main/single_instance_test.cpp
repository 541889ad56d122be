#include "main/single_instance.h"

#include "test_main.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

using namespace talvane;
using namespace Qt::StringLiterals;

class SingleInstanceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    [[nodiscard]] QString folder(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // One start holds a data folder at a time; another folder is free, and the
    // folder is free again once its holder has ended.
    void oneStartPerFolder()
    {
        auto first = std::make_unique<SingleInstance>(folder(u"a"_s));
        QVERIFY(first->claim());
        SingleInstance second(folder(u"a"_s));
        QVERIFY(!second.claim());
        SingleInstance other(folder(u"b"_s));
        QVERIFY(other.claim());
        first.reset();
        SingleInstance third(folder(u"a"_s));
        QVERIFY(third.claim());
    }

    // A later start's request on the session bus brings the served window
    // forward, restored from its minimised state; with nobody serving the
    // folder, asking fails at once.
    void laterStartShowsTheWindow()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (the test command starts one)");
        SingleInstance nobody(folder(u"unserved"_s));
        QVERIFY(!nobody.activateOther());

        SingleInstance instance(folder(u"served"_s));
        QVERIFY(instance.claim());
        QWidget window;
        window.showMinimized();
        window.hide();
        instance.serve(&window);
        const QString name = SingleInstance::busName(folder(u"served"_s));
        QTRY_VERIFY(bus.interface()->isServiceRegistered(name));

        QProcess later;
        later.start(u"dbus-send"_s, {u"--session"_s, u"--print-reply"_s, u"--dest="_s + name,
                                     u"/app/talvane/Talvane"_s, u"app.talvane.Talvane.activate"_s});
        QTRY_VERIFY(later.state() == QProcess::NotRunning);
        QCOMPARE(later.exitCode(), 0);
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }
};

TALVANE_TEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
