#include "ui/desktop_open.h"

#include "await_task.h"
#include "fake_desktop_opener.h"
#include "test_main.h"

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class DesktopOpenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The answer is the handler's: it took the address, it had none for it (xdg-open ends with
    // an error), or it still runs after the wait and so has it. The address goes over as one
    // argument, whatever it holds.
    void answersWhatTheHandlerDid_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("opened");
        QTest::newRow("handler took it") << QByteArray("exit 0") << true;
        QTest::newRow("no handler") << QByteArray("echo 'no method available' >&2; exit 3") << false;
        QTest::newRow("handler stays") << QByteArray("sleep 5") << true;
    }
    void answersWhatTheHandlerDid()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, opened);
        FakeDesktopOpener desktop(body);
        const QUrl url(u"https://example.com/a b?q=\"x\";$(id)&r='y'"_s);
        QCOMPARE(await(openWithDesktop(url, 500ms)), opened);
        QTRY_COMPARE(desktop.opened(), QList<QUrl>{url});
    }
};

TALVANE_TEST_GUI_MAIN(DesktopOpenTest)
#include "desktop_open_test.moc"
