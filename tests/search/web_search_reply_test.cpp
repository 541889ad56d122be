/*
 * Runs streamed replies backed by a web search against local fake HTTP servers and checks what
 * reaches the caller and the model. Each test queues its canned responses, then calls runReply,
 * which blocks while collect awaits the reply and records pieces, sources or an exception in an
 * Outcome. The model server is rebuilt for each test, while a test that needs a search server
 * creates its own, so traffic to the two can be counted apart. The cancellation tests share one
 * client between the reply and a callback that cancels it midway.
 */
#include "search/web_search_reply.h"

#include "core/json.h"
#include "i18n/i18n.h"
#include "search/search_client.h"

#include "../api/model_test_fixtures.h"
#include "await_task.h"
#include "fake_http_server.h"
#include "test_main.h"

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// What one searched reply delivered.
struct Outcome
{
    QStringList pieces;
    QList<SearchSource> sources;
    std::optional<ApiException> error;
    std::optional<SearchException> searchError;
    // Set only after the awaited reply returns normally, so it stays false when either error is
    // filled.
    bool finished = false;
};

// Writes through a raw pointer, so the Outcome must outlive the coroutine. Exceptions other than
// the two caught types leave it and are rethrown by await.
QCoro::Task<> collect(std::shared_ptr<ModelApiClient> client, WebSearchRequest webSearch,
                      QList<ChatMessage> messages, Outcome *out,
                      std::function<void(const QList<SearchSource> &)> onSearchResults)
{
    // Named, not temporaries of the awaited call: GCC 12 destroys such
    // temporaries twice.
    const std::function<void(const QList<SearchSource> &)> onSources =
        [out, onSearchResults](const QList<SearchSource> &s) {
            // Stored before the hook runs, so the sources are kept even when the hook cancels the
            // client.
            out->sources = s;
            if (onSearchResults)
                onSearchResults(s);
        };
    const ReplyPieceHandler onPiece = [out](const QString &piece) {
        out->pieces.append(piece);
        return true;
    };
    const StreamReplyOptions options;
    try {
        co_await streamReplyWithWebSearch(std::move(client), std::move(webSearch), std::move(messages),
                                          u"m"_s, u"S"_s, options, onSources, onPiece);
        out->finished = true;
    } catch (const ApiException &e) {
        out->error = e;
    } catch (const SearchException &e) {
        out->searchError = e;
    }
}

Outcome runReply(std::shared_ptr<ModelApiClient> client, WebSearchRequest webSearch,
                 QList<ChatMessage> messages = question(),
                 std::function<void(const QList<SearchSource> &)> onSearchResults = {})
{
    Outcome out;
    await(collect(std::move(client), std::move(webSearch), std::move(messages), &out,
                  std::move(onSearchResults)));
    return out;
}

// The text goes into the JSON unescaped, so it must not hold quotes or backslashes. The closing
// blank line ends the server-sent event.
QByteArray openAiChunk(const QByteArray &text)
{
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

FakeResponse stream(const QByteArray &bytes)
{
    return FakeResponse::eventStream({bytes});
}

// Looks the expected message up by key, so the tests don't depend on its wording.
QString text(const char *k)
{
    return T(QString::fromLatin1(k));
}

ProviderConfig provider(const QString &baseUrl)
{
    ProviderConfig c;
    c.id = 1;
    c.name = u"P"_s;
    c.baseUrl = baseUrl;
    c.model = u"m"_s;
    c.protocol = ApiProtocol::openAi;
    return c;
}

SearchProviderConfig searchAt(const FakeHttpServer &server, SearchService service)
{
    SearchProviderConfig config;
    config.id = u"1"_s;
    config.service = service;
    config.endpoint = server.url(u"/search"_s).toString();
    return config;
}

const QByteArray oneResult =
    "{\"results\":[{\"url\":\"https://a.example/\",\"title\":\"A\",\"content\":\"fact\"}]}";

} // namespace

class WebSearchReplyTest : public QObject
{
    Q_OBJECT

private:
    FakeHttpServer *m_server = nullptr;

    std::shared_ptr<ModelApiClient> newClient()
    {
        return std::make_shared<ModelApiClient>(provider(m_server->baseUrl() + u"/v1"_s), u"sk-a+b"_s);
    }

private slots:
    void initTestCase() { I18n::load(AppLanguage::en); }
    void init()
    {
        m_server = new FakeHttpServer(this);
        QVERIFY(m_server->listen());
    }
    void cleanup()
    {
        delete m_server;
        m_server = nullptr;
    }

    // The web search runs first; its evidence goes onto the last user message.
    void webSearch()
    {
        FakeHttpServer search;
        QVERIFY(search.listen());
        // Both responses are queued up front because runReply does not return until the reply has
        // ended.
        search.enqueue(FakeResponse::json(200, oneResult));
        m_server->enqueue(stream(openAiChunk("ok") + "data: [DONE]\n\n"));
        const Outcome out = runReply(
            newClient(), WebSearchRequest{u"sk-search"_s, searchAt(search, SearchService::tavily)},
            question(u"news?"_s));
        QVERIFY(out.finished);
        QCOMPARE(out.sources.size(), 1);
        // Message 0 is the system prompt and message 1 the user's question. The finished check
        // above returns early on failure, before first() could meet an empty request list.
        const Json body = Json::parse(m_server->requests().first().body.toStdString());
        const QString user = QString::fromStdString(body["messages"][1]["content"].get<std::string>());
        QVERIFY(user.startsWith(u"news?\n\nWeb search retrieved at "_s));
        QVERIFY(user.contains(u"https://a.example/"_s));
        const QString system = QString::fromStdString(body["messages"][0]["content"].get<std::string>());
        QVERIFY(system.startsWith(u"S\nUse the supplied web search evidence"_s));
        // The search key must not leak into what the model is sent.
        QVERIFY(!m_server->requests().first().body.contains("sk-search"));
    }

    // Searching without a user message last fails before anything is sent.
    void webSearchNeedsUserMessage()
    {
        // The history ends with an assistant message. The default search configuration is enough
        // because the failure comes before it is needed.
        const Outcome out = runReply(newClient(), WebSearchRequest{u"k"_s, SearchProviderConfig{}},
                                     {message(u"user"_s, u"q"_s), message(u"assistant"_s, u"a"_s)});
        QVERIFY(out.searchError);
        QCOMPARE(out.searchError->message(), text("i18n.the_search_query_cannot"));
        QCOMPARE(m_server->connectionCount(), 0);
    }

    // Cancelling during the web search ends with "stopped", not with an invalid answer.
    void cancelDuringSearch()
    {
        FakeHttpServer search;
        QVERIFY(search.listen());
        search.enqueue(FakeResponse::stall());
        const auto client = newClient();
        // Destroyed before the client and the search server, which cuts the connection while both
        // still exist.
        QObject scope;
        // The stalled response keeps the search pending, so the cancel lands while the reply is
        // waiting for it.
        connect(&search, &FakeHttpServer::requestReceived, &scope, [client] { client->cancel(); });
        const Outcome out = runReply(client,
                                     WebSearchRequest{u"k"_s, searchAt(search, SearchService::exa)});
        QVERIFY(out.searchError);
        QCOMPARE(out.searchError->message(), text("i18n.web_search_stopped"));
        QCOMPARE(m_server->connectionCount(), 0);
    }

    // Cancelled before it starts or once the sources are in, the reply stops without asking the model.
    void cancelOutsideSearch_data()
    {
        QTest::addColumn<bool>("before");
        QTest::addColumn<QString>("stopText");
        // Number of requests the search server should have seen: 0 if cancelled beforehand, 1 if
        // cancelled from the sources callback.
        QTest::addColumn<int>("searches");
        QTest::newRow("before the search") << true << text("i18n.web_search_stopped") << 0;
        QTest::newRow("after the search") << false << text("i18n.reply_stopped") << 1;
    }
    void cancelOutsideSearch()
    {
        QFETCH(bool, before);
        QFETCH(QString, stopText);
        QFETCH(int, searches);
        FakeHttpServer search;
        QVERIFY(search.listen());
        search.enqueue(FakeResponse::json(200, oneResult));
        const auto client = newClient();
        if (before)
            client->cancel();
        // The callback is passed for both rows, but in the first the search never delivers
        // sources, so only the earlier cancel counts.
        const Outcome out = runReply(
            client, WebSearchRequest{u"k"_s, searchAt(search, SearchService::tavily)}, question(),
            [client](const QList<SearchSource> &) { client->cancel(); });
        // The stop may arrive as either exception type. With neither, the empty string makes the
        // comparison fail and show the expected text.
        const QString message = out.searchError ? out.searchError->message()
                                : out.error     ? out.error->message()
                                                : QString();
        QCOMPARE(message, stopText);
        QCOMPARE(search.requests().size(), searches);
        QCOMPARE(m_server->connectionCount(), 0);
    }
};

// Q_OBJECT sits in a source file here, so the moc output must be included after the class for its
// meta-object code to be built.
TALVANE_TEST_GUILESS_MAIN(WebSearchReplyTest)
#include "web_search_reply_test.moc"
