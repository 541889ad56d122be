/*
 * Sends one query to the configured search service and turns its JSON answer into a short list of
 * sources. `search` drives State::run, which checks the configuration, posts the body built by
 * requestBody, checks the answer and passes the result list to cleanResults. The client and the
 * running coroutine share one State, whose session carries the key, the connection and the
 * cancelled flag. Whatever run throws comes back to `search`, which closes the session and rewords
 * the error as a SearchException. Timeouts must be set before the search starts, as run copies
 * them into its request.
 */
#include "search/search_client.h"

#include "api/api_session.h"
#include "core/code_points.h"
#include "core/utf8.h"
#include "i18n/i18n.h"

#include <QSet>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace talvane {

/// Shared by the client and its running search, so that the search may
/// outlive the client object.
struct SearchClient::State
{
    SearchProviderConfig config;
    std::shared_ptr<ApiSession> session;
    Timeouts timeouts;

    State(SearchProviderConfig c, QString key)
        : config(std::move(c)), session(std::make_shared<ApiSession>(std::move(key)))
    {
    }

    // Static, with the pointer taken by value: the coroutine frame owns a share of the state, so
    // the references run holds into it stay valid across every suspension.
    static QCoro::Task<SearchResult> run(std::shared_ptr<State> state, QString query);
};

namespace {

constexpr qsizetype queryLimit = 1000;
// This limit covers the whole rewritten query, including the date suffix that requestBody may add.
constexpr qsizetype deepSeekQueryLimit = 128;
constexpr qsizetype titleLimit = 200;
constexpr qsizetype excerptLimit = 2000;
constexpr qsizetype dateLimit = 100;

SearchException failure(const char *key)
{
    return SearchException(T(QString::fromLatin1(key)));
}

// Ranges are fixed numbers of days, not calendar units: a month is 30 days and a year 365. 0
// stands for no limit, and callers test for `any` before they ask for a start.
int rangeDays(SearchTimeRange range)
{
    switch (range) {
    case SearchTimeRange::any:
        return 0;
    case SearchTimeRange::day:
        return 1;
    case SearchTimeRange::week:
        return 7;
    case SearchTimeRange::month:
        return 30;
    case SearchTimeRange::year:
        return 365;
    }
    return 0;
}

QDateTime rangeStart(SearchTimeRange range, const QDateTime &nowUtc)
{
    // For a week this goes back 7 * 86400 = 604800 seconds, keeping the time of day in UTC.
    return nowUtc.toUTC().addSecs(-qint64(rangeDays(range)) * 86400);
}

// http is accepted only for this computer: an API key never travels in clear
// over a network.
bool endpointAllowed(const QString &endpoint)
{
    const QUrl url(endpoint, QUrl::StrictMode);
    // These are refused for https too: the endpoint must be a plain address with a host, without
    // credentials, query or fragment.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    const QString host = url.host().toLower();
    // QUrl::host gives an IPv6 address without brackets, hence the bare form here. The match is
    // exact, so other spellings of the local host are refused over http.
    return scheme == u"http" && (host == u"localhost" || host == u"127.0.0.1" || host == u"::1");
}

QString trimmedEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// The member's value, or none when it is absent or null.
const Json *member(const Json &object, const char *name)
{
    const auto it = object.find(name);
    // The pointer leads into `object` and is valid only as long as that value lives.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

QString text(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> nonBlank(QString t)
{
    if (t.trimmed().isEmpty())
        return std::nullopt;
    return t;
}

std::optional<QString> nonBlankText(const Json *value)
{
    // Takes the result of `member` directly, so a missing member, a wrong type and blank text all
    // end as none instead of an exception.
    if (!value || !value->is_string())
        return std::nullopt;
    return nonBlank(text(*value));
}

// The excerpt of one result as the service words it; none when unusable.
std::optional<QString> excerptOf(const Json &entry, const SearchProviderConfig &config)
{
    switch (config.service) {
    case SearchService::tavily:
        return nonBlankText(member(entry, "content"));
    case SearchService::exa: {
        // A `text` that is present decides alone: if it is blank or not a string the entry has no
        // excerpt, and the highlights are read only when `text` is absent or null.
        if (const Json *t = member(entry, "text"))
            return nonBlankText(t);
        const Json *highlights = member(entry, "highlights");
        if (!highlights || !highlights->is_array())
            return std::nullopt;
        QStringList parts;
        // An element that is not a string is kept as its JSON text, so it does not spoil the
        // others.
        for (const Json &h : *highlights)
            parts.append(h.is_string() ? text(h) : QString::fromStdString(h.dump()));
        return nonBlank(parts.join(u'\n'));
    }
    case SearchService::bocha: {
        if (const Json *summary = member(entry, "summary"))
            return nonBlankText(summary);
        return nonBlankText(member(entry, "snippet"));
    }
    case SearchService::deepseek: {
        // Unlike the Bocha case, a blank or mistyped member here falls through to the next:
        // content (only when detailed), then summary, then snippet.
        if (config.detailed) {
            if (auto content = nonBlankText(member(entry, "content")))
                return content;
        }
        if (auto summary = nonBlankText(member(entry, "summary")))
            return summary;
        return nonBlankText(member(entry, "snippet"));
    }
    }
    return std::nullopt;
}

const Json &resultList(const Json &root, SearchService service)
{
    if (service == SearchService::bocha) {
        const Json *data = member(root, "data");
        // The list may sit under `data` or directly at the root. `at` throws when a member is
        // missing, which `search` reports as an invalid response.
        return (data ? *data : root).at("webPages").at("value");
    }
    return root.at("results");
}

QList<SearchSource> cleanResults(const Json &list, const SearchProviderConfig &config,
                                 const SecretRedactor &redactor)
{
    QList<SearchSource> sources;
    QSet<QString> seen;
    for (const Json &entry : list) {
        // The cap counts kept sources, so entries skipped below do not use up a place.
        if (sources.size() >= config.maxResults)
            break;
        if (!entry.is_object())
            continue;
        const Json *urlValue = member(entry, "url");
        if (!urlValue || !urlValue->is_string())
            continue;
        const QString url = text(*urlValue);
        // An address that holds the key is dropped rather than redacted, since a redacted one
        // would no longer lead to the page. Duplicates are found by exact text.
        if (url.size() > SearchClient::urlLimit || redactor.containsSecret(url) || seen.contains(url))
            continue;
        const std::optional<QUrl> address = safeSearchUrl(url);
        if (!address)
            continue;
        const std::optional<QString> excerpt = excerptOf(entry, config);
        if (!excerpt)
            continue;
        // Recorded only now, so an entry without an excerpt does not block a later one with the
        // same address.
        seen.insert(url);

        const Json *titleValue = member(entry, "title");
        if (!titleValue)
            titleValue = member(entry, "name");
        // `name` is read only when `title` is absent or null; a blank title goes straight to the
        // host name.
        QString title = nonBlankText(titleValue).value_or(address->host());

        std::optional<QString> date;
        for (const char *key : {"publishedDate", "datePublished", "published_date", "date"}) {
            if (const Json *value = member(entry, key)) {
                if (value->is_string())
                    date = text(*value);
                // The first member that is present ends the search, even when it is not a string;
                // the source then has no date.
                break;
            }
        }

        SearchSource source;
        source.url = url;
        // Redaction comes before the cut: cutting first could leave a part of the key that no
        // longer matches and would be shown.
        source.title = CodePoints::left(redactor.redact(title), titleLimit);
        source.excerpt = CodePoints::left(redactor.redact(excerpt->trimmed()), excerptLimit);
        if (date)
            source.publishedAt = CodePoints::left(redactor.redact(*date), dateLimit);
        sources.append(source);
    }
    return sources;
}

// Maps a transport failure to a message and the two flags of SearchException. Timeouts count as
// network failures but not as safe to retry, because the service may already have the request.
SearchException fromHttp(const HttpException &e)
{
    switch (e.failure()) {
    case HttpFailure::OverallTimeout:
    case HttpFailure::HeadTimeout:
    case HttpFailure::IdleTimeout:
        return SearchException(T(u"i18n.web_search_timed_out_try"_s), true, false);
    case HttpFailure::ConnectTimeout:
        return SearchException(T(u"i18n.could_not_connect"_s), true, false);
    case HttpFailure::ConnectionFailed: {
        // A repeat is offered as safe only when the host refused or was not found and nothing had
        // been sent; other connection failures leave that open.
        const bool refused = e.connectError() == HttpConnectError::Refused
                             || e.connectError() == HttpConnectError::HostNotFound;
        return SearchException(T(u"i18n.could_not_connect"_s), true, refused && !e.requestSent());
    }
    case HttpFailure::Tls:
        return failure("i18n.the_search_service_https_certificate");
    case HttpFailure::TooLarge:
        return failure("i18n.search_response_too_large_reduce");
    case HttpFailure::InvalidRequest:
        return failure("i18n.api_key_invalid");
    case HttpFailure::Cancelled:
        return failure("i18n.web_search_stopped");
    case HttpFailure::ConnectionInterrupted:
        break;
    }
    return failure("i18n.invalid_search_response_check");
}

} // namespace

QCoro::Task<SearchResult> SearchClient::State::run(std::shared_ptr<State> state, QString query)
{
    const SearchProviderConfig &config = state->config;
    ApiSession &session = *state->session;
    // These checks run before any request is built, so a bad configuration or an earlier cancel
    // costs no network traffic.
    if (session.isCancelled())
        throw failure("i18n.web_search_stopped");
    if (!endpointAllowed(config.endpoint))
        throw failure("i18n.search_endpoints_require_https_local");
    if (!session.hasKey())
        throw failure("i18n.configure_a_search_service");
    if (config.maxResults < SearchProviderConfig::minMaxResults
        || config.maxResults > SearchProviderConfig::maxMaxResults)
        throw failure("i18n.choose_1_to_10_search");
    // Trimming comes first, so leading blanks do not use up the limit and a query of blanks alone
    // becomes empty.
    const QString cut = CodePoints::left(query.trimmed(), queryLimit);
    if (cut.isEmpty())
        throw failure("i18n.the_search_query_cannot");

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(config.endpoint);
    request.headers = {{"content-type", "application/json; charset=utf-8"}};
    if (config.service == SearchService::exa)
        request.headers.append(session.keyHeader("x-api-key", ApiSession::KeyForm::plain));
    else
        request.headers.append(session.keyHeader("authorization", ApiSession::KeyForm::bearer));
    request.body = QByteArray::fromStdString(
        SearchClient::requestBody(config, cut, QDateTime::currentDateTimeUtc()).dump());
    request.connectTimeout = state->timeouts.connect;
    // Head and idle get the overall limit as well, so neither ends a request sooner than that
    // limit would; only connecting has its own.
    request.headTimeout = state->timeouts.overall;
    request.idleTimeout = state->timeouts.overall;
    request.overallTimeout = state->timeouts.overall;

    QByteArray body;
    int status = 0;
    {
        // `reply` lives only in this block and is gone before the body is parsed. The status is
        // checked before reading, so the body of a failed answer is not read.
        auto reply = session.http().start(request);
        status = co_await reply->head();
        if (status < 200 || status > 299)
            throw SearchException(F(u"i18n.search_http_failed"_s, {status}));
        body = co_await reply->readAll(SearchClient::responseLimit);
    }

    if (!Utf8::isValid(body))
        throw FormatError(u"malformed UTF-8"_s);
    const Json root = jsonParseText(std::string_view(body.constData(), size_t(body.size())));
    if (!root.is_object())
        throw failure("i18n.invalid_search_response_check");
    // A service may report an error under a successful HTTP status. A null `error` counts as none.
    if (member(root, "error"))
        throw failure("i18n.the_search_service_returned");
    if (config.service == SearchService::bocha) {
        if (const Json *code = member(root, "code")) {
            // The code may come as the number 200 or the string "200"; an answer without a code is
            // accepted.
            const bool ok = (code->is_number() && code->get<double>() == 200.0)
                            || (code->is_string() && code->get<std::string>() == "200");
            if (!ok)
                throw failure("i18n.the_search_service_returned");
        }
    }
    const Json &list = resultList(root, config.service);
    if (!list.is_array())
        throw failure("i18n.invalid_search_response_check");
    QList<SearchSource> sources = cleanResults(list, config, session.redactor());
    if (sources.isEmpty())
        throw failure("i18n.no_usable_web_content_was");
    co_return SearchResult{sources, QDateTime::currentDateTime()};
}

SearchClient::SearchClient(SearchProviderConfig config, QString apiKey)
    : m_state(std::make_shared<State>(std::move(config), std::move(apiKey)))
{
}

SearchClient::~SearchClient()
{
    // A search still running keeps the state through its own pointer, sees the session cancelled
    // and ends as stopped.
    cancel();
}

void SearchClient::setTimeouts(Timeouts timeouts)
{
    m_state->timeouts = timeouts;
}

void SearchClient::cancel()
{
    m_state->session->cancel();
}

QCoro::Task<SearchResult> SearchClient::search(QString query)
{
    // The search holds the state, so it may outlive this object.
    auto state = m_state;
    // Each path closes the session before leaving. The failure paths then ask whether it was
    // cancelled, because a cancel can surface as almost any error and must be reported as a stop,
    // not as that error.
    try {
        SearchResult result = co_await State::run(state, std::move(query));
        state->session->close();
        co_return result;
    } catch (const SearchException &) {
        state->session->close();
        if (state->session->isCancelled())
            throw failure("i18n.web_search_stopped");
        throw;
    } catch (const HttpException &e) {
        state->session->close();
        if (state->session->isCancelled())
            throw failure("i18n.web_search_stopped");
        throw fromHttp(e);
    } catch (const std::exception &) {
        // Malformed UTF-8 or JSON, or a member of the wrong type.
        state->session->close();
        if (state->session->isCancelled())
            throw failure("i18n.web_search_stopped");
        throw failure("i18n.invalid_search_response_check");
    }
}

Json SearchClient::requestBody(const SearchProviderConfig &config, const QString &query,
                               const QDateTime &nowUtc)
{
    const bool anyTime = config.timeRange == SearchTimeRange::any;
    Json body = Json::object();
    switch (config.service) {
    case SearchService::bocha: {
        // Indexed by the enum's number, so the entries must keep the order of SearchTimeRange.
        static constexpr const char *freshness[] = {"", "oneDay", "oneWeek", "oneMonth", "oneYear"};
        body["query"] = query.toStdString();
        body["count"] = config.maxResults;
        body["summary"] = true;
        if (!anyTime)
            body["freshness"] = freshness[int(config.timeRange)];
        break;
    }
    case SearchService::tavily:
        body["query"] = query.toStdString();
        body["max_results"] = config.maxResults;
        body["search_depth"] = config.detailed ? "advanced" : "basic";
        body["include_answer"] = false;
        body["include_raw_content"] = false;
        if (!anyTime)
            body["time_range"] = searchTimeRangeName(config.timeRange).toStdString();
        break;
    case SearchService::exa:
        body["query"] = query.toStdString();
        body["numResults"] = config.maxResults;
        body["type"] = config.detailed ? "auto" : "fast";
        // Matches excerptLimit, to which cleanResults cuts the text anyway.
        body["contents"] = {{"text", {{"maxCharacters", 2000}}}};
        if (!anyTime)
            body["startPublishedDate"] =
                rangeStart(config.timeRange, nowUtc).toString(Qt::ISODateWithMs).toStdString();
        break;
    case SearchService::deepseek: {
        // The time range travels inside the query text here. The first 10 characters of the ISO
        // time are the date, so the suffix has 7 + 10 = 17 characters.
        const QString suffix =
            anyTime ? QString()
                    : u" after:"_s
                          + rangeStart(config.timeRange, nowUtc).toString(Qt::ISODateWithMs).left(10);
        // Room for the suffix is taken from the query: with a range, 128 - 17 = 111 are left for
        // the words, so the date is never cut off. Trimming the end avoids a double space before
        // the suffix.
        const QString rewritten = trimmedEnd(CodePoints::left(query, deepSeekQueryLimit - suffix.size()))
                                  + suffix;
        body["query"] = rewritten.toStdString();
        body["count"] = config.maxResults;
        body["need_content"] = config.detailed;
        break;
    }
    }
    return body;
}

} // namespace talvane
