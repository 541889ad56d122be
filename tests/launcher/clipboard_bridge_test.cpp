/*
 * Sends method calls over the clipboard channel to a ClipboardBridge and checks both the reply and
 * what the system clipboard then holds. Each test creates a messenger first and a bridge on it,
 * and the call travels through the messenger to the bridge and back as a MethodReply. The
 * clipboard is shared by the whole process, so it is reset before each test. One test swaps the
 * clipboard write for its own function to force a failure.
 */
#include "await_task.h"
#include "clipboard_bridge.h"
#include "core/host_channels.h"
#include "core/ordered_map.h"
#include "test_main.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace talvane;
using namespace Qt::StringLiterals;

class ClipboardBridgeTest : public QObject
{
    Q_OBJECT

private:
    // Makes a client channel for this one call and waits for the reply, so a caller can check the
    // clipboard straight after it returns.
    static MethodReply call(BinaryMessenger &messenger, const QString &method, const QVariant &arguments)
    {
        MethodChannel channel(hostChannels::clipboard, messenger);
        return test::await(channel.invokeMethod(method, arguments));
    }

private Q_SLOTS:
    // Runs before each data row too. Setting a text replaces the whole clipboard item, which also
    // drops HTML left by an earlier row; the check for no HTML after a refusal depends on that.
    void init() { QGuiApplication::clipboard()->setText(u"kept"_s); }

    // One item with both forms; maps of every kind are accepted, empty texts too.
    void writesPlainAndHtml_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("html");
        // Wrapped with fromValue() because OrderedMap is not one of QVariant's built-in types. The
        // other rows pass a QVariantMap, so the bridge has to read both kinds.
        QTest::newRow("ordered map")
            << QVariant::fromValue(OrderedMap{{u"plain"_s, u"a"_s}, {u"html"_s, u"<b>a</b>"_s}})
            << u"a"_s << u"<b>a</b>"_s;
        QTest::newRow("plain map") << QVariant(
            QVariantMap{{u"plain"_s, u"第一行\n二"_s}, {u"html"_s, u"<p>第一行</p>"_s}})
                                   << u"第一行\n二"_s << u"<p>第一行</p>"_s;
        QTest::newRow("extra member")
            << QVariant(QVariantMap{{u"plain"_s, u"x"_s}, {u"html"_s, u"y"_s}, {u"z"_s, 1}}) << u"x"_s
            << u"y"_s;
        // QString() is null while the arguments hold empty texts; the two compare equal in Qt, so
        // the row asks only that nothing is read back.
        QTest::newRow("empty texts")
            << QVariant(QVariantMap{{u"plain"_s, u""_s}, {u"html"_s, u""_s}}) << QString() << QString();
    }
    void writesPlainAndHtml()
    {
        QFETCH(QVariant, arguments);
        QFETCH(QString, plain);
        QFETCH(QString, html);
        BinaryMessenger messenger;
        ClipboardBridge bridge(messenger);
        QCOMPARE(call(messenger, u"setHtml"_s, arguments), MethodReply::success());
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        // The formats are checked apart from the texts because text() and html() also return an
        // empty string when the format is absent. Without these two lines the "empty texts" row
        // would pass on an item that offers nothing.
        QVERIFY(data->formats().contains(u"text/plain"_s));
        QVERIFY(data->formats().contains(u"text/html"_s));
        QCOMPARE(data->text(), plain);
        QCOMPARE(data->html(), html);
    }

    // Anything but a map with two text members is refused and the clipboard keeps its contents.
    void refusesBadArguments_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::newRow("no arguments") << QVariant();
        QTest::newRow("empty map") << QVariant(QVariantMap{});
        QTest::newRow("plain only") << QVariant(QVariantMap{{u"plain"_s, u"a"_s}});
        QTest::newRow("html only") << QVariant(QVariantMap{{u"html"_s, u"a"_s}});
        QTest::newRow("html a number") << QVariant(QVariantMap{{u"plain"_s, u"a"_s}, {u"html"_s, 5}});
        QTest::newRow("plain null") << QVariant(
            QVariantMap{{u"plain"_s, QVariant()}, {u"html"_s, u"a"_s}});
        // QVariant can convert bytes, and the number in the row above, to a string. These rows
        // therefore pass only if the bridge looks at the stored type and not at whether a
        // conversion works.
        QTest::newRow("plain as bytes")
            << QVariant(QVariantMap{{u"plain"_s, "a"_ba}, {u"html"_s, u"a"_s}});
        QTest::newRow("a list") << QVariant(QVariantList{u"a"_s, u"b"_s});
        QTest::newRow("a text") << QVariant(u"plain"_s);
    }
    void refusesBadArguments()
    {
        QFETCH(QVariant, arguments);
        BinaryMessenger messenger;
        ClipboardBridge bridge(messenger);
        QCOMPARE(call(messenger, u"setHtml"_s, arguments),
                 MethodReply::error(u"invalid_arguments"_s, u"Missing clipboard content"_s));
        // The text shows that the item from init() is still there, and the absence of HTML shows
        // that no half of the refused item was written.
        QCOMPARE(QGuiApplication::clipboard()->text(), u"kept"_s);
        QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasHtml());
    }

    // Other methods are not implemented.
    void otherMethods()
    {
        BinaryMessenger messenger;
        ClipboardBridge bridge(messenger);
        QCOMPARE(call(messenger, u"getHtml"_s, QVariant()).kind(), MethodReply::Kind::notImplemented);
        // The arguments are valid here, so the differing case of the name is the only reason for
        // the refusal.
        QCOMPARE(
            call(messenger, u"sethtml"_s, QVariantMap{{u"plain"_s, u"a"_s}, {u"html"_s, u"a"_s}}).kind(),
            MethodReply::Kind::notImplemented);
    }

    // A clipboard that refuses the item gives "clipboard_failed".
    void refusedWrite()
    {
        BinaryMessenger messenger;
        int writes = 0;
        // Stands in for the clipboard write and takes ownership of the item, which is freed on
        // return. The text sent is "a", so the comparison with "never" gives false, meaning
        // refused. The count of one shows that the bridge did try to write and did not try again.
        ClipboardBridge bridge(messenger, [&writes](std::unique_ptr<QMimeData> item) {
            ++writes;
            return item->text() == u"never"_s;
        });
        QCOMPARE(call(messenger, u"setHtml"_s, QVariantMap{{u"plain"_s, u"a"_s}, {u"html"_s, u"b"_s}}),
                 MethodReply::error(u"clipboard_failed"_s, u"Could not copy content"_s));
        QCOMPARE(writes, 1);
    }

    // When the bridge is gone, the application hears "missing handler" and copies by itself.
    void bridgeGone()
    {
        BinaryMessenger messenger;
        {
            // The inner scope ends the bridge while the messenger lives on, so the call below
            // reaches a messenger with no handler for the channel.
            ClipboardBridge bridge(messenger);
        }
        QCOMPARE(
            call(messenger, u"setHtml"_s, QVariantMap{{u"plain"_s, u"a"_s}, {u"html"_s, u"b"_s}}).kind(),
            MethodReply::Kind::missingHandler);
    }
};

TALVANE_TEST_MAIN(ClipboardBridgeTest)
#include "clipboard_bridge_test.moc"
