/*
 * Drives MethodChannel pairs over a BinaryMessenger created inside each test and checks what the
 * calling side gets back. A call is encoded, queued on the messenger, decoded for the handler
 * registered under the same channel name, and the handler's reply travels back the same way to the
 * waiting task. Two channels meet only through an equal name and a shared messenger. Nothing is
 * delivered until the event loop runs, so tests either await the task or spin the loop before they
 * look at results. Some tests skip the channel on one side and use the messenger directly, to put
 * chosen bytes on the wire.
 */
#include "await_task.h"
#include "core/binary_messenger.h"
#include "core/errors.h"
#include "core/method_channel.h"
#include "core/ordered_map.h"
#include "core/standard_message_codec.h"
#include "test_main.h"

#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTimer>

#include <memory>

using namespace talvane;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Blocks until the reply is there by running the task through test::await. An exception stored in
// the task comes out of this call, which unsupportedArguments relies on. Without arguments an
// invalid QVariant is sent.
MethodReply call(MethodChannel &channel, const QString &method, const QVariant &arguments = {})
{
    return test::await(channel.invokeMethod(method, arguments));
}

} // namespace

class MethodChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The handler sees a decoded copy of the arguments, and its answer comes back.
    void answersWithHandlersReply_data()
    {
        // The same four replies that a handler can return are compared whole after the round trip,
        // so the payload and the error details must survive encoding as well as the kind.
        QTest::addColumn<MethodReply>("answer");
        QTest::newRow("success") << MethodReply::success(QVariantMap{{u"ok"_s, true}});
        QTest::newRow("success null") << MethodReply::success();
        QTest::newRow("error") << MethodReply::error(u"code"_s, u"message"_s, QVariantList{1});
        QTest::newRow("not implemented") << MethodReply::notImplemented();
    }
    void answersWithHandlersReply()
    {
        QFETCH(MethodReply, answer);
        BinaryMessenger messenger;
        MethodChannel server(u"test/channel"_s, messenger);
        MethodChannel client(u"test/channel"_s, messenger);
        // The keys are deliberately not in alphabetical order, and one value is a byte array
        // rather than a string.
        const OrderedMap sent{{u"b"_s, 1}, {u"a"_s, "x"_ba}};
        MethodCall seen;
        // `seen` is captured by reference and outlives the handler's run, because call() waits for
        // the answer before the comparisons below read it.
        server.setMethodCallHandler([&seen, answer](MethodCall received) -> QCoro::Task<MethodReply> {
            seen = received;
            co_return answer;
        });
        QCOMPARE(call(client, u"doIt"_s, QVariant::fromValue(sent)), answer);
        QCOMPARE(seen.method, u"doIt"_s);
        QCOMPARE(OrderedMap::fromVariant(seen.arguments), sent);
    }

    // Nobody serving the channel gives a missing-handler answer, also after a server left.
    void missingHandler()
    {
        BinaryMessenger messenger;
        MethodChannel client(u"test/nobody"_s, messenger);
        QCOMPARE(call(client, u"m"_s).kind(), MethodReply::Kind::missingHandler);
        {
            // The server lives only in this block. Its destruction has to remove the handler, or
            // the call after the block would still be answered with 1.
            MethodChannel server(u"test/nobody"_s, messenger);
            server.setMethodCallHandler(
                [](MethodCall) -> QCoro::Task<MethodReply> { co_return MethodReply::success(1); });
            QCOMPARE(call(client, u"m"_s).value(), QVariant(1));
        }
        QCOMPARE(call(client, u"m"_s).kind(), MethodReply::Kind::missingHandler);
        MethodChannel server(u"test/nobody"_s, messenger);
        server.setMethodCallHandler(
            [](MethodCall) -> QCoro::Task<MethodReply> { co_return MethodReply::success(); });
        // An empty handler withdraws the earlier one while the channel object itself stays alive.
        server.setMethodCallHandler({});
        QCOMPARE(call(client, u"m"_s).kind(), MethodReply::Kind::missingHandler);
    }

    // Without a host, the application's messenger serves nothing.
    void hostWithoutHostServesNothing()
    {
        MethodChannel client(u"quenmoor/clipboard"_s, BinaryMessenger::host());
        QCOMPARE(call(client, u"setHtml"_s).kind(), MethodReply::Kind::missingHandler);
        BinaryMessenger own;
        // setHost receives the address of a local messenger, so it has to be reset to nullptr
        // before `own` goes out of scope.
        BinaryMessenger::setHost(&own);
        QCOMPARE(&BinaryMessenger::host(), &own);
        BinaryMessenger::setHost(nullptr);
        // Only addresses are compared: with no host set, host() must still return a reference to
        // some messenger, just not to the one that was withdrawn.
        QVERIFY(&BinaryMessenger::host() != &own);
    }

    // Delivery happens on a later event-loop turn, never inside the call.
    void deliveredLater()
    {
        BinaryMessenger messenger;
        MethodChannel server(u"test/later"_s, messenger);
        bool handled = false;
        server.setMethodCallHandler([&handled](MethodCall) -> QCoro::Task<MethodReply> {
            handled = true;
            co_return MethodReply::success();
        });
        MethodChannel client(u"test/later"_s, messenger);
        // The task is kept rather than awaited, so no event loop runs between the call and the
        // first check. A handler run directly inside invokeMethod would already have set the flag.
        auto task = client.invokeMethod(u"m"_s);
        QVERIFY(!handled);
        test::await(std::move(task));
        QVERIFY(handled);
    }

    // A handler may suspend before it answers; the caller's channel may go away meanwhile.
    void asynchronousHandler()
    {
        BinaryMessenger messenger;
        MethodChannel server(u"test/async"_s, messenger);
        // The call is taken by value, so the coroutine frame holds its own copy and `c.arguments`
        // is still valid after the suspension. The timer is a local of the same frame and lives
        // until the answer is returned.
        server.setMethodCallHandler([](MethodCall c) -> QCoro::Task<MethodReply> {
            QTimer timer;
            timer.start(5ms);
            co_await timer;
            co_return MethodReply::success(c.arguments.toInt() * 2);
        });
        auto client = std::make_unique<MethodChannel>(u"test/async"_s, messenger);
        auto task = client->invokeMethod(u"double"_s, 21);
        // Destroys the calling channel while its call is under way. The task must not depend on
        // the channel object: 21 still comes back doubled as 42.
        client.reset();
        QCOMPARE(test::await(std::move(task)).value(), QVariant(42));
    }

    // An exception escaping a handler becomes an error answer.
    void throwingHandler()
    {
        BinaryMessenger messenger;
        MethodChannel server(u"test/throw"_s, messenger);
        server.setMethodCallHandler([](MethodCall) -> QCoro::Task<MethodReply> {
            // The unreachable co_return below makes this lambda a coroutine. Without it the
            // exception would leave the plain function call instead of being stored in the
            // returned task.
            throw StateError(u"broken"_s);
            co_return MethodReply::success();
        });
        MethodChannel client(u"test/throw"_s, messenger);
        QCOMPARE(call(client, u"m"_s), MethodReply::error(u"error"_s, u"broken"_s));
    }

    // Arguments the codec refuses fail the call before anything is sent.
    void unsupportedArguments()
    {
        BinaryMessenger messenger;
        MethodChannel server(u"test/args"_s, messenger);
        bool handled = false;
        server.setMethodCallHandler([&handled](MethodCall) -> QCoro::Task<MethodReply> {
            handled = true;
            co_return MethodReply::success();
        });
        MethodChannel client(u"test/args"_s, messenger);
        // A QUrl is a valid QVariant but not a value the codec takes, so the exception reaches the
        // caller in place of a reply.
        QVERIFY_THROWS_EXCEPTION(FormatError, call(client, u"m"_s, QUrl(u"https://x"_s)));
        // Gives a message that had been queued after all the chance to arrive, since the check of
        // `handled` would otherwise pass merely because delivery is late.
        QCoreApplication::processEvents();
        QVERIFY(!handled);
    }

    // Garbage on the wire is answered and read as errors, never as success.
    void garbage()
    {
        BinaryMessenger messenger;
        MethodChannel server(u"test/garbage"_s, messenger);
        server.setMethodCallHandler(
            [](MethodCall) -> QCoro::Task<MethodReply> { co_return MethodReply::success(); });
        // Empty until a reply with bytes arrives. A missing-handler answer carries no bytes
        // either, so it would leave the wait below to time out.
        std::optional<QByteArray> raw;
        // Goes through the messenger directly because a MethodChannel would only ever send
        // well-formed calls. The channel on the serving side must answer bytes it cannot decode.
        messenger.send(u"test/garbage"_s, "\xff\xff"_ba,
                       [&raw](std::optional<QByteArray> bytes) { raw = bytes; });
        QTRY_VERIFY(raw.has_value());
        QVERIFY(raw->size() > 0);
        QCOMPARE(StandardMessageCodec::decodeReply(*raw).code(), u"invalid_message"_s);

        // Now the roles are swapped: a raw handler returns one byte that is no valid reply, and
        // the decoding on the client side has to turn it into an error.
        messenger.setMessageHandler(
            u"test/bad-reply"_s,
            [](const QByteArray &, BinaryMessenger::Reply reply) { reply("\x09"_ba); });
        MethodChannel client(u"test/bad-reply"_s, messenger);
        QCOMPARE(call(client, u"m"_s).code(), u"invalid_reply"_s);
    }

    // A handler that answers twice is heard once.
    void secondReplyIgnored()
    {
        BinaryMessenger messenger;
        int replies = 0;
        messenger.setMessageHandler(u"test/twice"_s,
                                    [](const QByteArray &, BinaryMessenger::Reply reply) {
                                        reply(QByteArray("a"));
                                        reply(QByteArray("b"));
                                    });
        // Counts every invocation of the callback, whatever it carries, so a second answer would
        // show up as 2.
        messenger.send(u"test/twice"_s, {}, [&replies](std::optional<QByteArray>) { ++replies; });
        QTRY_COMPARE(replies, 1);
        // QTRY_COMPARE stops as soon as the count is 1. Another pass of the event loop lets a
        // second answer arrive before the final comparison.
        QCoreApplication::processEvents();
        QCOMPARE(replies, 1);
    }
};

// The generated moc file is included after the class because a class with Q_OBJECT that is defined
// in a .cpp file needs its meta-object code in the same translation unit.
TALVANE_TEST_GUILESS_MAIN(MethodChannelTest)
#include "method_channel_test.moc"
