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

QStringList modelIds(const QByteArray &body)
{
    if (!Utf8::isValid(body))
        throw FormatError(u"malformed UTF-8"_s);
    const Json root = Json::parse(body.constBegin(), body.constEnd());
    const auto data = root.is_object() ? root.find("data") : root.end();
    if (!root.is_object() || data == root.end() || !data->is_array())
        throw ApiException(T(u"i18n.this_service_does_not_provide"_s), ApiErrorKind::other);
    QStringList ids;
    QSet<QString> seen;
    for (const Json &entry : *data) {
        if (!entry.is_object())
            continue;
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string() || id->get_ref<const std::string &>().empty())
            continue;
        const QString text = QString::fromStdString(id->get<std::string>());
        if (seen.contains(text))
            continue;
        seen.insert(text);
        ids.append(text);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

QCoro::Task<QStringList> runFetch(std::shared_ptr<ModelApiClient::State> s)
{
    CloseAtEnd closer{s};
    co_await s->requireService(std::nullopt);
    HttpRequest request = s->request("GET", s->modelsUrl(), s->headers(true));
    request.connectTimeout = s->timeouts.modelListConnect;
    request.headTimeout = s->timeouts.modelListHead;
    auto reply = s->http.start(request);
    const int status = co_await reply->head();
    if (status < 200 || status > 299) {
        const QString body = co_await readErrorBody(*reply);
        throw ApiException(F(u"i18n.model_fetch_failed"_s, {status, ProviderError::cleanMessage(body, s->redactor)}),
                           ApiErrorKind::other);
    }
    const QByteArray body = co_await reply->readAll(modelListLimit);
    co_return modelIds(body);
}

} // namespace

QCoro::Task<QStringList> ModelApiClient::fetchModels()
{
    auto state = m_state;
    try {
        co_return co_await runFetch(state);
    } catch (const HttpException &e) {
        switch (e.failure()) {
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
        throw ApiException(T(u"i18n.invalid_model_list_enter"_s), ApiErrorKind::other);
    }
}

} // namespace talvane
