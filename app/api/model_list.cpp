/*
 * Fetches the provider's model ids page by page, then removes repeats and sorts them. Each round
 * checks the status, reads the body under a size limit and parses it into ids and an optional
 * cursor, which becomes the query of the next request. Parsing and transport errors leave the loop
 * as exceptions, and fetchModels turns them into texts for the user.
 */
#include "api/model_api_client.h"
#include "api/model_api_state.h"
#include "api/provider_error.h"
#include "core/utf8.h"
#include "i18n/i18n.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// A model list is small (hundreds of ids); far more is not a model list.
constexpr qint64 modelListLimit = 16 * 1024 * 1024;
// Pages of an Anthropic model list read at most (20 ids each by default).
constexpr int maxModelPages = 50;

struct ModelPage
{
    QStringList ids;
    /// The cursor of the next page, when the answer says there is one.
    std::optional<QString> next;
};

// Fails in distinct ways: broken UTF-8 is a FormatError, while valid JSON without a "data" array
// is an ApiException that reaches the user unchanged.
ModelPage modelPage(const QByteArray &body)
{
    if (!Utf8::isValid(body))
        throw FormatError(u"malformed UTF-8"_s);
    const Json root = jsonParseText(std::string_view(body.constData(), size_t(body.size())));
    const auto data = root.is_object() ? root.find("data") : root.end();
    if (!root.is_object() || data == root.end() || !data->is_array())
        throw ApiException(T(u"i18n.this_service_does_not_provide"_s), ApiErrorKind::other);
    ModelPage page;
    for (const Json &entry : *data) {
        if (!entry.is_object())
            continue;
        const auto id = entry.find("id");
        // An entry without a usable id is skipped, so one odd entry does not cost the whole list.
        if (id == entry.end() || !id->is_string() || id->get_ref<const std::string &>().empty())
            continue;
        page.ids.append(QString::fromStdString(id->get<std::string>()));
    }
    const auto more = root.find("has_more");
    const auto last = root.find("last_id");
    // Both fields are needed: "has_more" set to true without a non-empty "last_id" counts as the
    // last page.
    if (more != root.end() && more->is_boolean() && more->get<bool>() && last != root.end()
        && last->is_string() && !last->get_ref<const std::string &>().empty())
        page.next = QString::fromStdString(last->get<std::string>());
    return page;
}

// The ids without repeats (the first stays), sorted by UTF-16 units.
QStringList uniqueSorted(const QStringList &ids)
{
    // The set answers whether an id was seen while the list collects the result: b, a, b becomes
    // b, a and is then sorted to a, b.
    QStringList out;
    QSet<QString> seen;
    for (const QString &id : ids) {
        if (seen.contains(id))
            continue;
        seen.insert(id);
        out.append(id);
    }
    std::sort(out.begin(), out.end());
    return out;
}

QUrl pageUrl(QUrl url, const std::optional<QString> &after)
{
    // Encoding keeps the cursor a single value: in a&b the ampersand becomes %26 instead of
    // starting another parameter.
    if (after)
        url.setQuery(u"after_id="_s + QString::fromLatin1(QUrl::toPercentEncoding(*after)));
    return url;
}

} // namespace

QCoro::Task<QStringList> ModelApiClient::State::runFetch(std::shared_ptr<State> s)
{
    // Declared first so that it is destroyed last, after any reply, and also closes the session
    // when the policy check throws.
    CloseAtEnd closer{s->session};
    co_await s->requireService(std::nullopt);
    // Anthropic pages its list; the first request is the same for every protocol.
    QStringList ids;
    std::optional<QString> after;
    // Reaching the page limit is no error; the ids gathered so far are returned.
    for (int page = 0; page < maxModelPages; ++page) {
        HttpRequest request = s->request("GET", pageUrl(s->modelsUrl(), after), s->headers(true));
        request.connectTimeout = s->timeouts.modelListConnect;
        request.headTimeout = s->timeouts.modelListHead;
        auto reply = s->session->http().start(request);
        const int status = co_await reply->head();
        if (status < 200 || status > 299) {
            const QString body = co_await readErrorBody(*reply);
            throw ApiException(F(u"i18n.model_fetch_failed"_s,
                                 {status, ProviderError::cleanMessage(body, s->session->redactor())}),
                               ApiErrorKind::other);
        }
        const QByteArray body = co_await reply->readAll(modelListLimit);
        ModelPage answer = modelPage(body);
        ids += answer.ids;
        // A cursor equal to the one just sent would fetch the same page again, so it ends the
        // loop. A longer cycle of cursors is stopped by the page limit, and its repeated ids are
        // dropped below.
        if (s->config.protocol != ApiProtocol::anthropic || !answer.next || answer.next == after)
            break;
        after = std::move(answer.next);
    }
    co_return uniqueSorted(ids);
}

QCoro::Task<QStringList> ModelApiClient::fetchModels()
{
    auto state = m_state;
    try {
        // The task must be awaited inside the try block, since its exceptions surface at the
        // await.
        co_return co_await State::runFetch(state);
    } catch (const HttpException &e) {
        switch (e.failure()) {
        // These timeouts get a text of their own and the kind other, where replyTransportFailure
        // would say network.
        case HttpFailure::ConnectTimeout:
        case HttpFailure::HeadTimeout:
            throw ApiException(T(u"i18n.fetching_models_timed_out"_s), ApiErrorKind::other);
        case HttpFailure::TooLarge:
            throw ApiException(T(u"i18n.invalid_model_list_enter"_s), ApiErrorKind::other);
        default:
            throw replyTransportFailure(e);
        }
    } catch (const FormatError &) {
        throw ApiException(T(u"i18n.invalid_model_list_enter"_s), ApiErrorKind::other);
    } catch (const nlohmann::json::exception &) {
        // A parser or type error from the JSON library gets the same text as malformed UTF-8.
        throw ApiException(T(u"i18n.invalid_model_list_enter"_s), ApiErrorKind::other);
    }
}

} // namespace talvane
