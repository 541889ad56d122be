/*
 * Checks how a file is revealed to the user along its three paths: a file manager on the session
 * bus, the file's folder opened through the desktop, and an error with a translation key. The
 * class at the top plays the file manager by exporting a D-Bus slot and recording what it is asked
 * for. The opener held by the test class records what reaches the desktop, so a test can tell
 * which path was taken. Tests that need the bus name free skip themselves when another process
 * owns it.
 */
#include "await_task.h"
#include "core/attachment_store.h"
#include "fake_desktop_opener.h"
#include "test_main.h"
#include "ui/file_reveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

const QString serviceName = u"org.freedesktop.FileManager1"_s;
const QString objectPath = u"/org/freedesktop/FileManager1"_s;

} // namespace

/// Stands in for the desktop's file manager on the session bus.
class FakeFileManager final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry per call, holding that call's URIs, so two calls for one file would show as size
    // 2.
    QList<QStringList> calls;

public Q_SLOTS:
    // D-Bus callers find this slot by its exact name and argument types, a string list and a
    // string, so neither can be changed freely.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        calls.append(uris);
    }
};

class FileRevealTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    test::FakeDesktopOpener m_desktop;

    QString makeFile(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        // The file is flushed and closed when it goes out of scope at the return, so the caller
        // gets the path of a finished file.
        file.write("x");
        return path;
    }

    static bool fileManagerRunning()
    {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        // The connection is checked first because a failed connection has no bus interface to ask.
        return bus.isConnected() && bus.interface()->isServiceRegistered(serviceName);
    }

private Q_SLOTS:
    void init()
    {
        // The opener is shared by the tests, so a body such as "exit 3" or a recorded address
        // would otherwise carry over into the next row.
        m_desktop.setBody("exit 0");
        m_desktop.clear();
    }

    // A file that is gone: "i18n.attachment_unavailable" and nothing is asked of the desktop.
    void missingFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("deleted") << m_dir.filePath(u"gone.png"_s);
        // The folder exists, yet it must fail like a deleted file: existing is not enough, the
        // path has to name a file.
        QTest::newRow("a folder") << m_dir.path();
        QTest::newRow("empty path") << QString();
    }
    void missingFile()
    {
        QFETCH(QString, path);
        try {
            test::await(revealFileInManager(path));
            QFAIL("the reveal should have failed");
        } catch (const AttachmentException &error) {
            QCOMPARE(error.key(), u"i18n.attachment_unavailable"_s);
        }
        QVERIFY(m_desktop.opened().isEmpty());
    }

    // With a file manager on the bus, it is asked to show the file by its URI, and nothing else opens.
    void asksFileManager()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus");
        if (fileManagerRunning())
            QSKIP("a real file manager owns the service on this bus");
        FakeFileManager fake;
        // The object is exported before the name is claimed, so whoever sees the service finds the
        // object behind it.
        QVERIFY(bus.registerObject(objectPath, &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(serviceName));
        // The "#" is there on purpose: unescaped, it would start the fragment and cut the URI off
        // at "report ".
        const QString path = makeFile(u"report #1 (final).pdf"_s);
        test::await(revealFileInManager(path));
        // The name is given up before the checks, because a failed check returns at once and the
        // tests after it would then skip as if a real file manager were running.
        bus.unregisterService(serviceName);
        bus.unregisterObject(objectPath);
        QCOMPARE(fake.calls.size(), 1);
        QCOMPARE(fake.calls.first(),
                 QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
        QVERIFY(fake.calls.first().first().contains(u"%23"_s));
        QVERIFY(m_desktop.opened().isEmpty());
    }

    // Without a file manager service, the file's folder is opened instead.
    void opensFolderWithoutFileManager()
    {
        if (fileManagerRunning())
            QSKIP("a real file manager owns the service on this bus");
        const QString path = makeFile(u"notes.md"_s);
        test::await(revealFileInManager(path));
        QCOMPARE(m_desktop.opened(), QList<QUrl>{QUrl::fromLocalFile(m_dir.path())});
    }

    // When neither the file manager nor the desktop can open the folder (xdg-open has no
    // handler for it): "i18n.library_path_failed".
    void nothingOpens()
    {
        if (fileManagerRunning())
            QSKIP("a real file manager owns the service on this bus");
        const QString path = makeFile(u"table.csv"_s);
        m_desktop.setBody("exit 3");
        try {
            test::await(revealFileInManager(path));
            QFAIL("the reveal should have failed");
        } catch (const AttachmentException &error) {
            QCOMPARE(error.key(), u"i18n.library_path_failed"_s);
        }
        // The opener records the request although it exits with 3, which shows that the folder was
        // tried before the error was raised.
        QCOMPARE(m_desktop.opened(), QList<QUrl>{QUrl::fromLocalFile(m_dir.path())});
    }
};

TALVANE_TEST_MAIN(FileRevealTest)
#include "file_reveal_test.moc"
