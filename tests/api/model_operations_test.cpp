/*
 * Runs the model client's one-shot operations (listing models, writing a topic title, merging a
 * memory profile) against a local fake HTTP server and checks both the result and the request that
 * was sent. Each test starts its own server, queues answers or installs a handler, and then builds
 * a client on that server's base URL and waits for the task. Failures are caught as values, and
 * their messages are compared with texts looked up in the loaded language. The key and that
 * language are the only state the tests share.
 */
#include "api/model_api_client.h"
#include "core/memory_profile.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "model_test_fixtures.h"
#include "test_main.h"

#include <QUrlQuery>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The 401 row of fetchModels repeats this key literally in the server's message and expects the
// redaction text in its place, so the two must be changed together.
const QString key = u"sk-a+b"_s;

// Builds one chat stream event: a "data:" line with choices[0].delta.content, ended by a blank
// line. Going through Json escapes the text, which the blank title row needs, as a raw line break
// would split the event.
QByteArray chunk(const QString &text)
{
    return "data: "
           + QByteArray::fromStdString(
               Json{{"choices", Json::array({Json{{"delta", {{"content", text.toStdString()}}}}})}}
                   .dump())
           + "\n\n";
}

// Rows call this while their data function runs, which is after initTestCase(), so the language is
// already loaded.
QString text(const char *k)
{
    return T(QString::fromLatin1(k));
}

} // namespace

class ModelOperationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Must stay ahead of the data functions, which compute their expected messages from the loaded
    // texts.
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Model lists: ids kept, deduplicated and sorted by UTF-16 units; bad answers refused.
    void fetchModels_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QStringList>("ids");
        // Empty means the call must succeed and give "ids"; otherwise only the message is compared
        // and "ids" is ignored.
        QTest::addColumn<QString>("error");
        // Of the eight entries three ids remain: the second "b" is a duplicate, and the empty id,
        // the object without an id, the bare string and the number are dropped. "B" (0x42) sorts
        // before "a" (0x61).
        QTest::newRow("ids") << FakeResponse::json(
            200, "{\"data\":[{\"id\":\"b\"},{\"id\":\"a\"},{\"id\":\"b\"},{\"id\":\"\"},{},\"x-bare\",{"
                 "\"id\":\"B\"},{\"id\":5}]}")
                             << QStringList{u"B"_s, u"a"_s, u"b"_s} << QString();
        // Readable JSON without a "data" array gets a different text from a body that cannot be
        // parsed; this row and the next cover a missing and a wrongly typed "data".
        QTest::newRow("no data") << FakeResponse::json(200, "{\"models\":[]}") << QStringList{}
                                 << text("i18n.this_service_does_not_provide");
        QTest::newRow("data not a list") << FakeResponse::json(200, "{\"data\":{}}") << QStringList{}
                                         << text("i18n.this_service_does_not_provide");
        QTest::newRow("not json") << FakeResponse::text(200, "<html></html>") << QStringList{}
                                  << text("i18n.invalid_model_list_enter");
        // The byte 0xFF cannot occur in UTF-8, so the whole list is refused instead of the id
        // being repaired.
        QTest::newRow("bad utf-8") << FakeResponse::json(200, "{\"data\":[{\"id\":\"\xff\"}]}")
                                   << QStringList{} << text("i18n.invalid_model_list_enter");
        // The 100000 nested arrays sit in a member the list does not need, next to a valid "data",
        // so it is the depth of the body as a whole that gets it refused.
        QTest::newRow("nested too deep")
            << FakeResponse::json(200, "{\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']')
                                           + ",\"data\":[{\"id\":\"a\"}]}")
            << QStringList{} << text("i18n.invalid_model_list_enter");
        QTest::newRow("401") << FakeResponse::json(401, "{\"error\":{\"message\":\"bad key sk-a+b\"}}")
                             << QStringList{}
                             << F(u"i18n.model_fetch_failed"_s,
                                  {401, u"bad key "_s + text("i18n.redacted")});
        // No head ever comes, so the 300 ms limit set in fetchModels() ends this row.
        QTest::newRow("head timeout")
            << FakeResponse::stall() << QStringList{} << text("i18n.fetching_models_timed_out");
    }
    void fetchModels()
    {
        QFETCH(FakeResponse, response);
        QFETCH(QStringList, ids);
        QFETCH(QString, error);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(response);
        ModelApiClient client(testProvider(server.baseUrl() + u"/v1"_s, ApiProtocol::anthropic), key);
        ModelApiClient::Timeouts timeouts;
        // Only the limit for the head of a model list is shortened; the other time-outs keep their
        // defaults.
        timeouts.modelListHead = 300ms;
        client.setTimeouts(timeouts);
        if (error.isEmpty()) {
            QCOMPARE(await(client.fetchModels()), ids);
        } else {
            const auto failure = failureOf<ApiException>(client.fetchModels());
            QVERIFY(failure);
            QCOMPARE(failure->message(), error);
            // Even the 401 row expects this kind, although a streamed reply reports 401 as an
            // authentication error.
            QCOMPARE(failure->kind(), ApiErrorKind::other);
        }
        // The request is checked for failing rows too, since what is sent does not depend on the
        // answer.
        const RecordedRequest &r = server.requests().first();
        QCOMPARE(r.method, "GET"_ba);
        QCOMPARE(r.path(), u"/v1/models"_s);
        QCOMPARE(r.header("accept"), "application/json"_ba);
        QCOMPARE(r.header("x-api-key"), key.toUtf8());
        QCOMPARE(r.header("anthropic-version"), "2023-06-01"_ba);
    }

    // Anthropic lists are followed page by page until "has_more" is false, at
    // most 50 pages; other protocols read one page.
    void fetchModelPages_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("requests");
        QTest::newRow("three pages") << ApiProtocol::anthropic << 3 << 3;
        // Page 50 still says "has_more", so the stop at 50 requests has to come from the client's
        // own limit.
        QTest::newRow("more than fifty") << ApiProtocol::anthropic << 60 << 50;
        QTest::newRow("openai reads one") << ApiProtocol::openAi << 3 << 1;
    }
    void fetchModelPages()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(int, pages);
        QFETCH(int, requests);
        // Page n holds "m<n>" and, once more, the id of the page before it.
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The handler keeps no state and takes the page number from the query: no "after_id" is
        // page 1, and "m3" gives 3 + 1 = page 4.
        server.setHandler([pages](const RecordedRequest &r) {
            const QString after =
                QUrlQuery(QUrl(QString::fromLatin1(r.target))).queryItemValue(u"after_id"_s);
            const int n = after.isEmpty() ? 1 : after.mid(1).toInt() + 1;
            // Three pages hold five entries (m1; m2, m1; m3, m2) but three ids, so duplicates must
            // be removed across pages, not just within one.
            Json data = Json::array({Json{{"id", "m" + std::to_string(n)}}});
            if (n > 1)
                data.push_back(Json{{"id", "m" + std::to_string(n - 1)}});
            const Json page{{"data", data},
                            {"has_more", n < pages},
                            {"first_id", "m" + std::to_string(n)},
                            {"last_id", "m" + std::to_string(n)}};
            return FakeResponse::json(200, QByteArray::fromStdString(page.dump()));
        });
        ModelApiClient client(testProvider(server.baseUrl() + u"/v1"_s, protocol), key);
        QStringList expected;
        for (int n = 1; n <= requests; ++n)
            expected.append(u"m%1"_s.arg(n));
        // The order is that of strings, not numbers: with 50 pages "m10" comes before "m2".
        std::sort(expected.begin(), expected.end());
        QCOMPARE(await(client.fetchModels()), expected);
        QCOMPARE(server.requests().size(), requests);
        QCOMPARE(server.requests().first().target, "/v1/models"_ba);
        // Request n is at index n - 1 and asks for what follows the page before it: the second
        // asks with "m1".
        for (int n = 2; n <= requests; ++n)
            QCOMPARE(server.requests().at(n - 1).target,
                     "/v1/models?after_id=m" + QByteArray::number(n - 1));
    }

    // A title request: fixed prompt, 64 tokens, question and answer cut to 700 units.
    void topicTitle_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("sentQuestion");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("title"); // "-" for none
        // The label and the bold marks around the name must both be gone from the title.
        QTest::newRow("plain") << u"Q"_s << u"Q"_s << chunk(u"标题：**Foo**"_s) << u"Foo"_s;
        // This row and the next test both sides of the limit for the question; the answer is a
        // single letter in every row, so its cut is not exercised.
        QTest::newRow("700 kept") << QString(700, u'q') << QString(700, u'q') << chunk(u"T"_s) << u"T"_s;
        QTest::newRow("701 cut") << QString(701, u'q') << QString(700, u'q') << chunk(u"T"_s) << u"T"_s;
        // Blank text still counts as text received: the result is no title, not the error that a
        // reply without any text gives.
        QTest::newRow("blank title") << u"Q"_s << u"Q"_s << chunk(u"  \n "_s) << u"-"_s;
    }
    void topicTitle()
    {
        QFETCH(QString, question);
        QFETCH(QString, sentQuestion);
        QFETCH(QByteArray, reply);
        QFETCH(QString, title);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeResponse::eventStream({reply, "data: [DONE]\n\n"}));
        ModelApiClient client(testProvider(server.baseUrl()), key);
        const auto got = await(client.generateTopicTitle(u"m"_s, question, u"A"_s));
        QCOMPARE(got.value_or(u"-"_s), title);
        const Json body = Json::parse(server.requests().first().body.toStdString());
        QCOMPARE(body["max_tokens"].get<int>(), 64);
        QCOMPARE(QString::fromStdString(body["messages"][0]["content"].get<std::string>()),
                 topicTitlePrompt.toString());
        QCOMPARE(QString::fromStdString(body["messages"][1]["content"].get<std::string>()),
                 u"用户："_s + sentQuestion + u"\n助手：A"_s);
    }

    // A title reply that keeps coming is read only until 120 units have arrived
    // (the stream stalls after that point; reading on would never end).
    void topicTitleStopsReading()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeResponse endless = FakeResponse::eventStream(QList<QByteArray>(20, chunk(QString(10, u'x'))),
                                                         5);
        // Of the 20 chunks of 10 units only 12 are sent, which is exactly 120 units; then the
        // connection stays open in silence.
        endless.stopAfterChunks = 12;
        endless.closeInsteadOfStall = false;
        server.enqueue(endless);
        ModelApiClient client(testProvider(server.baseUrl()), key);
        const auto got = await(client.generateTopicTitle(u"m"_s, u"Q"_s, u"A"_s));
        // The 120 units are shortened to 28 and an ellipsis, 29 units in all.
        QCOMPARE(got.value_or(QString()), QString(28, u'x') + u'…');

        // The completion marker alone, with no text before it, is a failure here.
        server.enqueue(FakeResponse::eventStream({"data: [DONE]\n\n"}));
        ModelApiClient empty(testProvider(server.baseUrl()), key);
        const auto failure = failureOf<ApiException>(empty.generateTopicTitle(u"m"_s, u"Q"_s, u"A"_s));
        QVERIFY(failure);
        QCOMPARE(failure->message(), text("i18n.the_service_returned_no_text"));
    }

    // The merge request carries the fixed texts; the answer is read to its end and cleaned.
    void mergeMemoryProfile()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        QList<QByteArray> pieces;
        // Fifteen pieces of 100 units, each with its own letter from "a" to "o", make 1500 units,
        // of which the profile keeps 800.
        for (int i = 0; i < 15; ++i)
            pieces.append(chunk(QString(100, QChar(u'a' + i))));
        pieces.append("data: [DONE]\n\n");
        server.enqueue(FakeResponse::eventStream(pieces));
        ModelApiClient client(testProvider(server.baseUrl()), key);
        const auto profile = await(
            client.mergeMemoryProfile(u"m"_s, QString(), u"用户：q\n助手：a"_s, 65536));
        QVERIFY(profile);
        QCOMPARE(profile->size(), 800);
        const Json body = Json::parse(server.requests().first().body.toStdString());
        QCOMPARE(body["max_tokens"].get<int>(), 1024);
        QCOMPARE(QString::fromStdString(body["messages"][0]["content"].get<std::string>()),
                 memoryMergePrompt.toString());
        // The empty existing profile passed above shows up as a placeholder, so the section is
        // never blank in the prompt.
        QCOMPARE(QString::fromStdString(body["messages"][1]["content"].get<std::string>()),
                 u"已有资料：\n（空）\n\n新增对话：\n用户：q\n助手：a"_s);
    }

    // A merge answer without its completion marker fails; an empty answer gives none.
    void mergeNeedsCompletion()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The answers are used in the order they are queued, one for each of the three clients
        // below.
        server.enqueue(FakeResponse::eventStream({chunk(u"likes tea"_s)}));
        server.enqueue(FakeResponse::eventStream({chunk(u"资料：（空）"_s), "data: [DONE]\n\n"}));
        server.enqueue(FakeResponse::eventStream({"data: [DONE]\n\n"}));
        ModelApiClient first(testProvider(server.baseUrl()), key);
        const auto failure = failureOf<ApiException>(
            first.mergeMemoryProfile(u"m"_s, u"p"_s, u"t"_s, 32768));
        QVERIFY(failure);
        QCOMPARE(failure->message(), text("i18n.the_model_reply_did"));
        ModelApiClient second(testProvider(server.baseUrl()), key);
        // The label followed by the empty placeholder means there is no profile; await() would
        // throw if this were treated as an error.
        QVERIFY(!await(second.mergeMemoryProfile(u"m"_s, u"p"_s, u"t"_s, 32768)));
        ModelApiClient third(testProvider(server.baseUrl()), key);
        // A completed reply without any text also gives no profile, whereas a title request fails
        // on the same stream.
        QVERIFY(!await(third.mergeMemoryProfile(u"m"_s, u"p"_s, u"t"_s, 32768)));
    }
};

TALVANE_TEST_GUILESS_MAIN(ModelOperationsTest)
#include "model_operations_test.moc"
