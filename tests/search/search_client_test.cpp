/*
 * Checks the web search client from the body it builds to the sources it hands back. The body is
 * tested by a direct call with a fixed time; nearly everything else runs a real request against a
 * loopback server that has one answer queued. The tables follow a search through its stages:
 * checks before sending, the request on the wire, the status and size of the answer, its parsing,
 * and the cleaning of its entries. A failure arrives as a SearchException, whose text and two
 * flags tell a caller what to show and whether to try again.
 */
#include "search/search_client.h"

#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "test_main.h"

#include <QTcpServer>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Both enums are column types in the tables below, and QTest stores column values in QVariant.
Q_DECLARE_METATYPE(talvane::SearchService)
Q_DECLARE_METATYPE(talvane::SearchTimeRange)

namespace {

// The plus sign is deliberate: in an address it can also be written as %2B, so the client has to
// recognise the key in both spellings.
const QString key = u"sk-a+b"_s;

// The defaults describe a plain search, so a case names just what it is about. Five results lie
// inside the accepted range of 1 to 10.
SearchProviderConfig config(SearchService service, const QString &endpoint, int maxResults = 5,
                            bool detailed = false, SearchTimeRange range = SearchTimeRange::any)
{
    SearchProviderConfig c;
    c.id = u"1"_s;
    c.name = u"S"_s;
    c.service = service;
    c.endpoint = endpoint;
    c.maxResults = maxResults;
    c.detailed = detailed;
    c.timeRange = range;
    return c;
}

// One usable entry: an address, a title and an excerpt. The conversion gives UTF-8, which the JSON
// library expects in its strings.
Json result(const QString &url, const QString &excerpt = u"text"_s)
{
    return Json{{"url", url.toStdString()}, {"title", "T"}, {"content", excerpt.toStdString()}};
}

// The list sits under "results", as the Tavily, Exa and DeepSeek rows use it. Bocha nests its list
// deeper, so its rows write out their own bodies.
QByteArray answer(const Json &results)
{
    return QByteArray::fromStdString(Json{{"results", results}}.dump());
}

QString message(const char *k)
{
    return T(QString::fromLatin1(k));
}

} // namespace

class SearchClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Each service's body, members in order, with the time range relative to now.
    void requestBody_data()
    {
        QTest::addColumn<SearchService>("service");
        QTest::addColumn<bool>("detailed");
        QTest::addColumn<SearchTimeRange>("range");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("expected");
        // The basic depth comes from detailed being false. Without a time limit the time_range
        // member is left out, not sent empty.
        QTest::newRow("tavily any basic")
            << SearchService::tavily << false << SearchTimeRange::any << u"q"_s
            << "{\"query\":\"q\",\"max_results\":5,\"search_depth\":\"basic\",\"include_answer\":false,\"include_raw_content\":false}"_ba;
        QTest::newRow("tavily week advanced")
            << SearchService::tavily << true << SearchTimeRange::week << u"q"_s
            << "{\"query\":\"q\",\"max_results\":5,\"search_depth\":\"advanced\",\"include_answer\":false,\"include_raw_content\":false,\"time_range\":\"week\"}"_ba;
        QTest::newRow("bocha week")
            << SearchService::bocha << false << SearchTimeRange::week << u"q"_s
            << "{\"query\":\"q\",\"count\":5,\"summary\":true,\"freshness\":\"oneWeek\"}"_ba;
        // The detailed flag has no effect on this service: it is true here and false in the row
        // above, and apart from the freshness the bodies are alike.
        QTest::newRow("bocha any") << SearchService::bocha << true << SearchTimeRange::any << u"q"_s
                                   << "{\"query\":\"q\",\"count\":5,\"summary\":true}"_ba;
        // A month is 30 days and not a calendar month. From 2 March 2024, 30 days back is 1
        // February, because that February has 29 days; a calendar month would give 2 February. The
        // time of day is kept to the millisecond.
        QTest::newRow("exa month auto")
            << SearchService::exa << true << SearchTimeRange::month << u"q"_s
            << "{\"query\":\"q\",\"numResults\":5,\"type\":\"auto\",\"contents\":{\"text\":{\"maxCharacters\":2000}},\"startPublishedDate\":\"2024-02-01T10:20:30.456Z\"}"_ba;
        // The detailed flag chooses between the types "auto" and "fast"; the limit on the text is
        // the same for both.
        QTest::newRow("exa any fast")
            << SearchService::exa << false << SearchTimeRange::any << u"q"_s
            << "{\"query\":\"q\",\"numResults\":5,\"type\":\"fast\",\"contents\":{\"text\":{\"maxCharacters\":2000}}}"_ba;
        // This service gets its time range inside the query, so without a range the query goes out
        // unchanged. The detailed flag becomes need_content.
        QTest::newRow("deepseek any")
            << SearchService::deepseek << true << SearchTimeRange::any << u"q"_s
            << "{\"query\":\"q\",\"count\":5,\"need_content\":true}"_ba;
        // The query is cut to 128 code points less the date suffix, trailing blanks removed.
        QTest::newRow("deepseek week long")
            << SearchService::deepseek << false << SearchTimeRange::week << QString(200, u'q')
            << "{\"query\":\"" + QByteArray(111, 'q')
                   + " after:2024-02-24\",\"count\":5,\"need_content\":false}";
        // The suffix " after:2024-03-01" has 17 characters, which leaves 128 - 17 = 111 for the
        // query. Cutting there keeps the 108 letters and 3 of the 5 blanks, and those blanks are
        // then removed, so exactly one blank stands before the suffix.
        QTest::newRow("deepseek cut at blanks")
            << SearchService::deepseek << false << SearchTimeRange::day
            << QString(108, u'q') + u"     "_s + QString(20, u'r')
            << "{\"query\":\"" + QByteArray(108, 'q')
                   + " after:2024-03-01\",\"count\":5,\"need_content\":false}";
    }
    void requestBody()
    {
        QFETCH(SearchService, service);
        QFETCH(bool, detailed);
        QFETCH(SearchTimeRange, range);
        QFETCH(QString, query);
        QFETCH(QByteArray, expected);
        // A fixed time in UTC makes the dates in the table constant: a day back is 1 March and a
        // week back is 24 February.
        const QDateTime now(QDate(2024, 3, 2), QTime(10, 20, 30, 456), Qt::UTC);
        const Json body = SearchClient::requestBody(config(service, u"https://x/"_s, 5, detailed, range),
                                                    query, now);
        // Compared as text and not as JSON values, so the order of the members counts too.
        QCOMPARE(QByteArray::fromStdString(body.dump()), expected);
        // The limit covers the query together with its suffix. These queries are plain ASCII, so
        // the length in UTF-16 units equals the number of code points.
        if (service == SearchService::deepseek)
            QVERIFY(QString::fromStdString(body["query"].get<std::string>()).size() <= 128);
    }

    // The request on the wire: POST, JSON content type, the key in its header only.
    void wire_data()
    {
        QTest::addColumn<SearchService>("service");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        // Exa takes the bare key in a header of its own; the other three use the Authorization
        // header with the Bearer scheme.
        QTest::newRow("exa") << SearchService::exa << "x-api-key"_ba << key.toUtf8();
        QTest::newRow("tavily") << SearchService::tavily << "authorization"_ba
                                << "Bearer " + key.toUtf8();
        QTest::newRow("bocha") << SearchService::bocha << "authorization"_ba
                               << "Bearer " + key.toUtf8();
        QTest::newRow("deepseek") << SearchService::deepseek << "authorization"_ba
                                  << "Bearer " + key.toUtf8();
    }
    void wire()
    {
        QFETCH(SearchService, service);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The excerpt is given under several names because the services read different members.
        // One entry can then serve all four rows.
        const Json entry{{"url", "https://a.example/"},
                         {"title", "A"},
                         {"content", "c"},
                         {"text", "c"},
                         {"summary", "c"}};
        // Bocha's list is found at data, webPages, value; the other services have it at the top
        // under results. With the wrong shape the search would fail before the request could be
        // looked at.
        const Json body = service == SearchService::bocha
                              ? Json{{"data", {{"webPages", {{"value", {entry}}}}}}}
                              : Json{{"results", {entry}}};
        server.enqueue(FakeResponse::json(200, QByteArray::fromStdString(body.dump())));
        SearchClient client(config(service, server.url(u"/search"_s).toString()), key);
        // The blanks around the query must be gone in the body that is sent; the ones between the
        // words stay.
        const SearchResult result = await(client.search(u"  what is new  "_s));
        QCOMPARE(result.sources.size(), 1);
        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest &request = server.requests().first();
        QCOMPARE(request.method, "POST"_ba);
        QCOMPARE(request.path(), u"/search"_s);
        QCOMPARE(request.header(header), value);
        // The whole value is compared, so the charset is part of what is checked.
        QCOMPARE(request.header("content-type"), "application/json; charset=utf-8"_ba);
        const Json sent = Json::parse(request.body.constBegin(), request.body.constEnd());
        QCOMPARE(QString::fromStdString(sent["query"].get<std::string>()), u"what is new"_s);
        // The target is the path with any query string. The key belongs in the header alone.
        QVERIFY(!request.target.contains(key.toUtf8()));
    }

    // Checks that fail before any connection is made.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<int>("maxResults");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("cancelFirst");
        QTest::addColumn<QString>("expected");
        // The server's port is not known while the table is built, so the rows carry this word and
        // the test puts in the real address.
        const QString local = u"LOCAL"_s;
        // Cancelling before the search has started still counts: the search then ends as stopped
        // and not as a normal run.
        QTest::newRow("cancelled") << local << key << 5 << u"q"_s << true
                                   << message("i18n.web_search_stopped");
        QTest::newRow("http elsewhere") << u"http://example.com/search"_s << key << 5 << u"q"_s << false
                                        << message("i18n.search_endpoints_require_https_local");
        // This is the address under which an Android emulator reaches its host. It is not a
        // loopback address, so plain http is refused for it as for any other host.
        QTest::newRow("emulator alias") << u"http://10.0.2.2/search"_s << key << 5 << u"q"_s << false
                                        << message("i18n.search_endpoints_require_https_local");
        // Https alone is not enough. A query, a fragment or user info in the endpoint is refused
        // too, with the same message as plain http.
        QTest::newRow("https with query")
            << u"https://example.com/search?x=1"_s << key << 5 << u"q"_s << false
            << message("i18n.search_endpoints_require_https_local");
        QTest::newRow("https with fragment")
            << u"https://example.com/search#f"_s << key << 5 << u"q"_s << false
            << message("i18n.search_endpoints_require_https_local");
        QTest::newRow("user info") << u"https://u:p@example.com/search"_s << key << 5 << u"q"_s << false
                                   << message("i18n.search_endpoints_require_https_local");
        // A key of blanks counts as missing. The endpoint is a valid one, so the key alone decides
        // the outcome.
        QTest::newRow("blank key") << local << u"  "_s << 5 << u"q"_s << false
                                   << message("i18n.configure_a_search_service");
        // This row and the next stand just outside the accepted range of 1 to 10, one on each
        // side.
        QTest::newRow("0 results") << local << key << 0 << u"q"_s << false
                                   << message("i18n.choose_1_to_10_search");
        QTest::newRow("11 results") << local << key << 11 << u"q"_s << false
                                    << message("i18n.choose_1_to_10_search");
        // A line break counts as blank as well, so nothing is left of this query after trimming.
        QTest::newRow("blank query")
            << local << key << 5 << u" \n "_s << false << message("i18n.the_search_query_cannot");
    }
    void refusedBeforeSending()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, apiKey);
        QFETCH(int, maxResults);
        QFETCH(QString, query);
        QFETCH(bool, cancelFirst);
        QFETCH(QString, expected);
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The endpoint is a copy made by QFETCH, so changing it does not touch the table.
        if (endpoint == u"LOCAL")
            endpoint = server.url(u"/search"_s).toString();
        SearchClient client(config(SearchService::tavily, endpoint, maxResults), apiKey);
        if (cancelFirst)
            client.cancel();
        const auto failure = failureOf<SearchException>(client.search(query));
        QVERIFY(failure);
        QCOMPARE(failure->message(), expected);
        // The cause lies in the settings, the query or a cancel and not in the connection, so the
        // flag for network trouble has to stay off.
        QVERIFY(!failure->networkFailure());
        // Connections are counted rather than requests, so one that is opened and closed without
        // sending anything would be noticed too.
        QCOMPARE(server.connectionCount(), 0);
    }

    // Cleaning of results: duplicates, keys, unsafe addresses, titles, excerpts, dates, cuts.
    void results_data()
    {
        QTest::addColumn<SearchService>("service");
        QTest::addColumn<bool>("detailed");
        QTest::addColumn<int>("maxResults");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected"); // "title|url|excerpt|date" per source
        // The replacement text is translated, so the expected values are built from it instead of
        // being written out.
        const QString r = T(u"i18n.redacted"_s);
        QTest::newRow("duplicates") << SearchService::tavily << false << 5
                                    << answer(
                                           Json::array({result(u"https://a/"_s), result(u"https://a/"_s),
                                                        result(u"https://a/"_s)}))
                                    << QStringList{u"T|https://a/|text|"_s};
        // An entry with the key in its address is dropped as a whole, in the plain and in the %2B
        // spelling. In titles, excerpts and dates the key is replaced instead, as the row on
        // redaction shows.
        QTest::newRow("key in address")
            << SearchService::tavily << false << 5
            << answer(Json::array({result(u"https://a/?k="_s + key), result(u"https://a/?k=sk-a%2Bb"_s),
                                   result(u"https://b/"_s)}))
            << QStringList{u"T|https://b/|text|"_s};
        // Dropped are another scheme, user info in the address, and an address without a host. The
        // last entry shows that the rest of the list is still used.
        QTest::newRow("unsafe addresses")
            << SearchService::tavily << false << 5
            << answer(Json::array({result(u"ftp://a/"_s), result(u"https://u@a/"_s),
                                   result(u"https:///x"_s), result(u"https://c/"_s)}))
            << QStringList{u"T|https://c/|text|"_s};
        // Both spellings of the key are replaced, in the title, the excerpt and the date. The
        // blanks around the excerpt are trimmed.
        QTest::newRow("key redacted")
            << SearchService::tavily << false << 5
            << answer(Json::array({Json{{"url", "https://a/"},
                                        {"title", "t sk-a+b"},
                                        {"content", "  e sk-a%2Bb  "},
                                        {"published_date", "d sk-a+b"}}}))
            << QStringList{u"t "_s + r + u"|https://a/|e "_s + r + u"|d "_s + r};
        // The title is taken from "title", then from "name", and finally from the host of the
        // address. A title of blanks counts as missing, so the third entry is called "c".
        QTest::newRow("host as title, name")
            << SearchService::tavily << false << 5
            << answer(Json::array({Json{{"url", "https://host.example/p"}, {"content", "x"}},
                                   Json{{"url", "https://b/"}, {"name", "N"}, {"content", "y"}},
                                   Json{{"url", "https://c/"}, {"title", "  "}, {"content", "z"}}}))
            << QStringList{u"host.example|https://host.example/p|x|"_s, u"N|https://b/|y|"_s,
                           u"c|https://c/|z|"_s};
        // An entry without text to quote is of no use and is dropped, whether the excerpt is
        // missing, blank or a number.
        QTest::newRow("no excerpt") << SearchService::tavily << false << 5
                                    << answer(Json::array({Json{{"url", "https://a/"}, {"title", "A"}},
                                                           Json{{"url", "https://b/"}, {"content", " "}},
                                                           Json{{"url", "https://c/"}, {"content", 5}},
                                                           result(u"https://d/"_s)}))
                                    << QStringList{u"T|https://d/|text|"_s};
        // Several spellings of the date are known, and "publishedDate" wins over "date". In the
        // second entry "datePublished" is a number: it gives no date, and the search does not move
        // on to "date".
        QTest::newRow("dates") << SearchService::tavily << false << 5
                               << answer(Json::array({Json{{"url", "https://a/"},
                                                           {"content", "x"},
                                                           {"title", "A"},
                                                           {"publishedDate", "p"},
                                                           {"date", "d"}},
                                                      Json{{"url", "https://b/"},
                                                           {"content", "x"},
                                                           {"title", "B"},
                                                           {"datePublished", 2024},
                                                           {"date", "d"}}}))
                               << QStringList{u"A|https://a/|x|p"_s, u"B|https://b/|x|"_s};
        // The client cuts the list itself, so a service that sends more than it was asked for does
        // no harm. The first entries are kept in their order.
        QTest::newRow("cut to max results")
            << SearchService::tavily << false << 2
            << answer(Json::array(
                   {result(u"https://a/"_s), result(u"https://b/"_s), result(u"https://c/"_s)}))
            << QStringList{u"T|https://a/|text|"_s, u"T|https://b/|text|"_s};
        // Without a text member the highlights serve as the excerpt, joined with line breaks.
        QTest::newRow("exa highlights")
            << SearchService::exa << false << 5
            << answer(Json::array(
                   {Json{{"url", "https://a/"}, {"title", "A"}, {"highlights", {"one", "two"}}}}))
            << QStringList{u"A|https://a/|one\ntwo|"_s};
        // The list is also found without the outer data member, and the code may be the string
        // "200" instead of the number.
        QTest::newRow("bocha without data")
            << SearchService::bocha << false << 5
            << QByteArray::fromStdString(
                   Json{{"code", "200"},
                        {"webPages",
                         {{"value", {Json{{"url", "https://a/"}, {"name", "A"}, {"snippet", "s"}}}}}}}
                       .dump())
            << QStringList{u"A|https://a/|s|"_s};
        // When both are present the summary is preferred to the snippet.
        QTest::newRow("bocha code 200 summary")
            << SearchService::bocha << false << 5
            << QByteArray::fromStdString(Json{{"code", 200},
                                              {"data",
                                               {{"webPages",
                                                 {{"value",
                                                   {Json{{"url", "https://a/"},
                                                         {"name", "A"},
                                                         {"summary", "m"},
                                                         {"snippet", "s"}}}}}}}}}
                                             .dump())
            << QStringList{u"A|https://a/|m|"_s};
        // The detailed flag also decides how an answer is read: here the full content wins over
        // the summary.
        QTest::newRow("deepseek detailed")
            << SearchService::deepseek << true << 5
            << answer(Json::array({Json{
                   {"url", "https://a/"}, {"title", "A"}, {"content", "full"}, {"summary", "sum"}}}))
            << QStringList{u"A|https://a/|full|"_s};
        // In the brief form the summary comes first, but it is blank, so the snippet is used. The
        // full content is not taken although it is there.
        QTest::newRow("deepseek brief") << SearchService::deepseek << false << 5
                                        << answer(Json::array({Json{{"url", "https://a/"},
                                                                    {"title", "A"},
                                                                    {"content", "full"},
                                                                    {"summary", " "},
                                                                    {"snippet", "snip"}}}))
                                        << QStringList{u"A|https://a/|snip|"_s};
        // The title is cut from 250 to 200 characters and the excerpt to 2000 code points: 1999
        // letters and one emoji. That emoji takes two UTF-16 units, so the excerpt is 2001 units
        // long, and cutting at 2000 units would have split it.
        QTest::newRow("cuts in code points")
            << SearchService::tavily << false << 5
            << answer(Json::array(
                   {Json{{"url", "https://a/"},
                         {"title", QString(250, QChar(0x7532)).toStdString()},
                         {"content", (QString(1999, u'x') + u"\U0001F600\U0001F600"_s).toStdString()}}}))
            << QStringList{QString(200, QChar(0x7532)) + u"|https://a/|"_s + QString(1999, u'x')
                           + u"\U0001F600|"_s};
    }
    void results()
    {
        QFETCH(SearchService, service);
        QFETCH(bool, detailed);
        QFETCH(int, maxResults);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeResponse::json(200, body));
        // The result limit and the detailed flag come from the row, since both also affect how the
        // answer is read.
        SearchClient client(config(service, server.url(u"/s"_s).toString(), maxResults, detailed), key);
        const SearchResult result = await(client.search(u"q"_s));
        QStringList got;
        // Each source is flattened to one string, so a row's expectation is a simple list and a
        // mismatch can be read in the test's output. A missing date leaves the last part empty.
        for (const SearchSource &s : result.sources)
            got.append(s.title + u'|' + s.url + u'|' + s.excerpt + u'|'
                       + s.publishedAt.value_or(QString()));
        QCOMPARE(got, expected);
        // The time is taken from the clock, so nothing more than its presence can be checked.
        QVERIFY(result.retrievedAt.isValid());
    }

    // Answers that fail, each with its fixed text and flags.
    void failures_data()
    {
        QTest::addColumn<SearchService>("service");
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QString>("expected");
        // False in each row: once the server has received the request, a bad answer is not
        // reported as network trouble, not even when the connection is dropped.
        QTest::addColumn<bool>("network");
        // 600 KiB of blanks, sent in pieces of 64 KiB. The answer must be refused for its size;
        // were it read to the end first, the blanks would be reported as invalid JSON.
        FakeResponse huge = FakeResponse::json(200, {});
        huge.chunks = FakeResponse::pieces(QByteArray(600 * 1024, ' '), 64 * 1024);
        // Redirects are not followed, since the request carries the key. The status is reported
        // like any other failing one.
        QTest::newRow("302") << SearchService::tavily
                             << FakeResponse::redirect(302, "https://elsewhere/")
                             << F(u"i18n.search_http_failed"_s, {302}) << false;
        QTest::newRow("307") << SearchService::tavily
                             << FakeResponse::redirect(307, "https://elsewhere/")
                             << F(u"i18n.search_http_failed"_s, {307}) << false;
        QTest::newRow("500") << SearchService::tavily << FakeResponse::json(500, "{}")
                             << F(u"i18n.search_http_failed"_s, {500}) << false;
        // An error status has to be reported without waiting for the rest of the body. This answer
        // adds a megabyte of blanks, then stalls with the connection left open, and the expected
        // message is still the one for 401, not the one for size or for time.
        FakeResponse stalledAuth = FakeResponse::json(401, "{}");
        stalledAuth.chunks += {QByteArray(1024 * 1024, ' '), " "};
        stalledAuth.stopAfterChunks = 2;
        stalledAuth.closeInsteadOfStall = false;
        QTest::newRow("401 with a stalled body")
            << SearchService::tavily << stalledAuth << F(u"i18n.search_http_failed"_s, {401}) << false;
        QTest::newRow("600 KiB") << SearchService::tavily << huge
                                 << message("i18n.search_response_too_large_reduce") << false;
        // The error member decides although the status is 200 and a list is present. The user sees
        // a fixed text and not the word sent by the service.
        QTest::newRow("error member")
            << SearchService::tavily << FakeResponse::json(200, R"({"error":"quota","results":[]})")
            << message("i18n.the_search_service_returned") << false;
        // Bocha reports failures inside the body, so a status of 200 with a code of 400 is a
        // failure.
        QTest::newRow("bocha code 400")
            << SearchService::bocha
            << FakeResponse::json(200, R"({"code":400,"data":{"webPages":{"value":[]}}})")
            << message("i18n.the_search_service_returned") << false;
        // The member exists but has the wrong type. That is an invalid answer, not one without
        // results, which has a message of its own.
        QTest::newRow("results not a list")
            << SearchService::tavily << FakeResponse::json(200, R"({"results":{}})")
            << message("i18n.invalid_search_response_check") << false;
        QTest::newRow("wrong member type")
            << SearchService::bocha << FakeResponse::json(200, R"({"data":[1]})")
            << message("i18n.invalid_search_response_check") << false;
        QTest::newRow("html page") << SearchService::tavily
                                   << FakeResponse::text(200, "<html>hi</html>", "text/html")
                                   << message("i18n.invalid_search_response_check") << false;
        // The byte 0xFF cannot occur in UTF-8, so the body fails to parse even though its brackets
        // and quotes are in order.
        QTest::newRow("bad utf-8") << SearchService::tavily
                                   << FakeResponse::json(200, "{\"results\":[\"\xff\"]}")
                                   << message("i18n.invalid_search_response_check") << false;
        QTest::newRow("empty body") << SearchService::tavily << FakeResponse::json(200, "")
                                    << message("i18n.invalid_search_response_check") << false;
        // The answer is well formed, but a number is no entry, and the object has neither a full
        // address nor an excerpt. With nothing left after the cleaning, the search fails instead
        // of returning an empty list.
        QTest::newRow("nothing usable")
            << SearchService::tavily << FakeResponse::json(200, R"({"results":[1,{"url":"x"}]})")
            << message("i18n.no_usable_web_content_was") << false;
        // The server takes the request and then closes the connection. This counts as an invalid
        // answer and not as a failure to connect.
        QTest::newRow("dropped connection") << SearchService::tavily << FakeResponse::drop()
                                            << message("i18n.invalid_search_response_check") << false;
    }
    void failures()
    {
        QFETCH(SearchService, service);
        QFETCH(FakeResponse, response);
        QFETCH(QString, expected);
        QFETCH(bool, network);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(response);
        SearchClient client(config(service, server.url(u"/s"_s).toString()), key);
        const auto failure = failureOf<SearchException>(client.search(u"q"_s));
        QVERIFY(failure);
        QCOMPARE(failure->message(), expected);
        QCOMPARE(failure->networkFailure(), network);
        // The request has reached the server in each of these rows, so the service may already
        // have done the search, and repeating it could count twice.
        QVERIFY(!failure->retrySafe());
        // Exactly one request shows that the client neither repeats a failed search nor goes on to
        // the target of a redirect.
        QCOMPARE(server.requests().size(), 1);
    }

    // A refused connection is a network failure that is safe to retry.
    void refusedConnection()
    {
        // Port 0 lets the system choose a free port. Closing the listener again leaves a port
        // number on which nothing listens, so the connection is refused at once.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        SearchClient client(config(SearchService::exa, u"http://127.0.0.1:%1/s"_s.arg(port)), key);
        const auto failure = failureOf<SearchException>(client.search(u"q"_s));
        QVERIFY(failure);
        QCOMPARE(failure->message(), message("i18n.could_not_connect"));
        QVERIFY(failure->networkFailure());
        // Without a connection the service never saw the request, so sending it again cannot run
        // the search twice.
        QVERIFY(failure->retrySafe());
    }

    // The overall limit ends a search that gets no answer.
    void timesOut()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeResponse::stall());
        SearchClient client(config(SearchService::tavily, server.url(u"/s"_s).toString()), key);
        // The second value is the overall limit, kept short so that the test is quick. The first
        // is far longer and cannot be what ends this search.
        client.setTimeouts({15s, 300ms});
        const auto failure = failureOf<SearchException>(client.search(u"q"_s));
        QVERIFY(failure);
        QCOMPARE(failure->message(), message("i18n.web_search_timed_out_try"));
        QVERIFY(failure->networkFailure());
        // A timeout is network trouble, but unlike a refused connection it comes after the request
        // was delivered, so it is not marked for repeating.
        QVERIFY(!failure->retrySafe());
    }

    // Cancelling or destroying the client mid-search ends it as stopped.
    void cancelMidSearch_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("cancel") << false;
        QTest::newRow("destroy") << true;
    }
    void cancelMidSearch()
    {
        QFETCH(bool, destroy);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeResponse::stall());
        // Held by a pointer so that the handler below can destroy the client while its search is
        // still running.
        auto client = std::make_unique<SearchClient>(
            config(SearchService::tavily, server.url(u"/s"_s).toString()), key);
        // The connection lives as long as this object. Being declared last, it is destroyed first,
        // so the handler is disconnected before the client it refers to goes away.
        QObject scope;
        // The signal comes once the server has the request, and the queued answer stalls, so the
        // search is certain to be waiting at this point.
        connect(&server, &FakeHttpServer::requestReceived, &scope, [&] {
            if (destroy)
                client.reset();
            else
                client->cancel();
        });
        // The search starts before the handler can run. In the second row its client is gone when
        // it ends, and the waiting caller must still get the exception instead of hanging.
        const auto failure = failureOf<SearchException>(client->search(u"q"_s));
        QVERIFY(failure);
        QCOMPARE(failure->message(), message("i18n.web_search_stopped"));
    }
};

// The client and the fake server need an event loop but no widgets, so the variant without a GUI
// is used.
TALVANE_TEST_GUILESS_MAIN(SearchClientTest)
#include "search_client_test.moc"
