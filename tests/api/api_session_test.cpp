/*
 * Checks how ApiSession builds key headers, cancels, and reacts to the storefront policy. No test
 * sends a request; the outcome is read from hasKey, isCancelled, http().isClosed() and counters in
 * the handlers. The storefront test emits the changed signal of the shared policy instance by
 * hand.
 */
#include "api/api_session.h"

#include "core/storefront_policy.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

class ApiSessionTest : public QObject
{
    Q_OBJECT

private slots:
    // The key travels as given in either header form; only a blank key counts as none.
    void keyHeader_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("hasKey");
        QTest::addColumn<QByteArray>("bearer");
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("plain") << u"sk-a+b"_s << true << "Bearer sk-a+b"_ba
                               << "sk-a+b"_ba;
        // Nothing is trimmed: the two blanks after Bearer are the separator and the key's own
        // first blank.
        QTest::newRow("blanks kept") << u" k "_s << true << "Bearer  k "_ba
                                     << " k "_ba;
        QTest::newRow("non-ASCII as UTF-8") << u"ключ"_s << true << "Bearer ключ"_ba
                                            << "ключ"_ba;
        // hasKey() is false here, yet keyHeader() still builds a header, so callers have to ask
        // hasKey() themselves.
        QTest::newRow("blank") << u" \t"_s << false << "Bearer  \t"_ba
                               << " \t"_ba;
        QTest::newRow("empty") << QString() << false << "Bearer "_ba << QByteArray();
    }
    void keyHeader()
    {
        QFETCH(QString, key);
        QFETCH(bool, hasKey);
        QFETCH(QByteArray, bearer);
        QFETCH(QByteArray, plain);
        const auto session = std::make_shared<ApiSession>(key);
        QCOMPARE(session->hasKey(), hasKey);
        QCOMPARE(session->keyHeader("Authorization", ApiSession::KeyForm::bearer),
                 qMakePair("Authorization"_ba, bearer));
        QCOMPARE(session->keyHeader("x-api-key", ApiSession::KeyForm::plain),
                 qMakePair("x-api-key"_ba, plain));
    }

    // Cancelling is final: the connection closes and each handler runs once, also one added afterwards.
    void cancelRunsHandlersOnce()
    {
        const auto session = std::make_shared<ApiSession>(u"k"_s);
        int early = 0;
        int late = 0;
        session->onCancel([&] { ++early; });
        QVERIFY(!session->isCancelled());
        session->cancel();
        // The second call must leave the counter at 1.
        session->cancel();
        QVERIFY(session->isCancelled());
        QVERIFY(session->http().isClosed());
        QCOMPARE(early, 1);
        // The session is already cancelled, so the handler runs inside onCancel itself, before the
        // next line.
        session->onCancel([&] { ++late; });
        QCOMPARE(late, 1);
        QCOMPARE(early, 1);
    }

    // A storefront change cancels the session only when it blocks, and only until the session closes.
    void storefrontWatch()
    {
        const auto session = std::make_shared<ApiSession>(u"k"_s);
        bool blocks = false;
        // The predicate reads the local flag by reference, so the same watch first answers no and
        // later yes.
        session->watchStorefront([&] { return blocks; });
        Q_EMIT StorefrontPolicy::instance().changed();
        QVERIFY(!session->isCancelled());
        blocks = true;
        Q_EMIT StorefrontPolicy::instance().changed();
        QVERIFY(session->isCancelled());

        const auto closed = std::make_shared<ApiSession>(u"k"_s);
        closed->watchStorefront([] { return true; });
        // Closing is distinct from cancelling: the connection is closed, but isCancelled() stays
        // false although the predicate would block.
        closed->close();
        Q_EMIT StorefrontPolicy::instance().changed();
        QVERIFY(!closed->isCancelled());
        QVERIFY(closed->http().isClosed());
    }
};

TALVANE_TEST_GUILESS_MAIN(ApiSessionTest)
#include "api_session_test.moc"
