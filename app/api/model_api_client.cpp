/*
 * Holds what the provider client's operations share, plus two short jobs built on streamReply:
 * titling a topic and merging a memory profile. The state supplies the policy check, headers, URLs
 * and time limits of a request, while free functions turn error bodies and transport failures into
 * text or exceptions for the user. Cancellation set off on the client runs through the session in
 * that state, which running operations hold too. Both short jobs gather pieces in a handler and
 * normalize the collected text once the stream has ended.
 */
#include "api/model_api_client.h"

#include "api/model_api_state.h"
#include "api/provider_error.h"
#include "core/attachment_store.h"
#include "core/code_points.h"
#include "core/memory_profile.h"
#include "core/storefront_policy.h"
#include "core/topic_title.h"
#include "core/utf8.h"
#include "i18n/i18n.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

QCoro::Task<QByteArray> readFromStore(ChatAttachment attachment)
{
    // The store read is an ordinary call; the coroutine only gives it the task type that
    // AttachmentReader needs.
    co_return AttachmentStore::instance().read(attachment);
}

} // namespace

// An empty reader tests false and is replaced by the store's, so readAttachment can be called
// without a check.
ModelApiClient::State::State(ProviderConfig c, QString key, AttachmentReader reader)
    : config(std::move(c)), readAttachment(reader ? std::move(reader) : AttachmentReader(readFromStore)),
      session(std::make_shared<ApiSession>(std::move(key)))
{
}

QCoro::Task<> ModelApiClient::State::requireService(std::optional<QString> operationModel) const
{
    try {
        // A missing model or preset is passed as an empty string; the model list, for one, has no
        // model to name. Only the storefront refusal is translated, other exceptions pass through.
        co_await StorefrontPolicy::instance().requireAllowed(
            config.baseUrl, operationModel.value_or(QString()), config.presetId.value_or(QString()));
    } catch (const StorefrontRestrictedException &) {
        throw ApiException(T(u"i18n.openai_storefront_unavailable"_s), ApiErrorKind::other);
    }
}

HttpHeaders ModelApiClient::State::headers(bool acceptJson) const
{
    HttpHeaders out{{"content-type", "application/json"},
                    {"accept", acceptJson ? "application/json" : "text/event-stream"}};
    // Anthropic takes the bare key in its own header and needs a version header beside it; every
    // other protocol gets a bearer token.
    if (config.protocol == ApiProtocol::anthropic) {
        out.append(session->keyHeader("x-api-key", ApiSession::KeyForm::plain));
        out.append(qMakePair(QByteArray("anthropic-version"), QByteArray("2023-06-01")));
    } else {
        out.append(session->keyHeader("authorization", ApiSession::KeyForm::bearer));
    }
    return out;
}

QUrl ModelApiClient::State::chatUrl() const
{
    // The path is appended as text rather than resolved as a relative URL, so a base ending in /v1
    // gives /v1/messages. The base must not end in a slash, or the path would hold two.
    return QUrl(config.baseUrl
                + (config.protocol == ApiProtocol::anthropic ? u"/messages"_s : u"/chat/completions"_s));
}

QUrl ModelApiClient::State::modelsUrl() const
{
    return QUrl(config.baseUrl + u"/models"_s);
}

void ModelApiClient::State::throwIfCancelled() const
{
    if (session->isCancelled())
        throw ApiException(T(u"i18n.reply_stopped"_s), ApiErrorKind::other);
}

HttpRequest ModelApiClient::State::request(QByteArray method, QUrl url, HttpHeaders headers,
                                           QByteArray body) const
{
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.body = std::move(body);
    // Only these three limits are copied, so the start-to-head and overall limits keep their
    // default of zero, meaning none. Callers that need other limits overwrite the fields
    // afterwards, as the model list does.
    r.connectTimeout = timeouts.connect;
    r.headTimeout = timeouts.head;
    r.idleTimeout = timeouts.idle;
    return r;
}

QCoro::Task<QString> readErrorBody(HttpReply &reply)
{
    // The cut at the limit can split a multi-byte character, which is why the decoding has to be
    // lenient.
    const QByteArray head = co_await reply.readPrefix(ProviderError::bodyLimit);
    co_return Utf8::lenient(head);
}

ApiException replyTransportFailure(const HttpException &e)
{
    switch (e.failure()) {
    case HttpFailure::Cancelled:
        return ApiException(T(u"i18n.reply_stopped"_s), ApiErrorKind::other);
    case HttpFailure::ConnectTimeout:
    case HttpFailure::HeadTimeout:
    case HttpFailure::OverallTimeout:
        return ApiException(T(u"i18n.request_timed_out_check"_s), ApiErrorKind::network);
    case HttpFailure::IdleTimeout:
        return ApiException(T(u"i18n.the_service_stopped_sending_data"_s), ApiErrorKind::network);
    // Only this case passes on whether the request stayed unsent; the others leave that argument
    // at its default.
    case HttpFailure::ConnectionFailed:
        return ApiException(F(u"i18n.network_connection_failed"_s, {e.message()}), ApiErrorKind::network,
                            !e.requestSent());
    case HttpFailure::Tls:
        return ApiException(T(u"i18n.https_certificate_verification_failed"_s), ApiErrorKind::other);
    // The key is the one header value that is not a constant here, so a refused header is reported
    // as an invalid key.
    case HttpFailure::InvalidRequest:
        return ApiException(T(u"i18n.api_key_invalid"_s), ApiErrorKind::auth);
    case HttpFailure::TooLarge:
        return ApiException(T(u"i18n.the_service_returned_invalid_data"_s), ApiErrorKind::other);
    case HttpFailure::ConnectionInterrupted:
        break;
    }
    return ApiException(T(u"i18n.connection_interrupted_check_the_api"_s), ApiErrorKind::network);
}

ModelApiClient::ModelApiClient(ProviderConfig config, QString apiKey, AttachmentReader readAttachment)
    : m_state(std::make_shared<State>(std::move(config), std::move(apiKey), std::move(readAttachment)))
{
    // The callback is stored in the session, which the state owns; capturing a shared pointer
    // would form a cycle and keep both alive. The model is read when the policy changes, so the
    // latest one set is judged.
    m_state->session->watchStorefront([weak = std::weak_ptr<State>(m_state)] {
        const auto state = weak.lock();
        return state
               && StorefrontPolicy::instance().blocks(state->config.baseUrl, state->model,
                                                      state->config.presetId.value_or(QString()));
    });
}

ModelApiClient::~ModelApiClient()
{
    cancel();
}

void ModelApiClient::setTimeouts(const Timeouts &timeouts)
{
    m_state->timeouts = timeouts;
}

void ModelApiClient::cancel()
{
    m_state->session->cancel();
}

void ModelApiClient::onCancel(std::function<void()> handler)
{
    m_state->session->onCancel(std::move(handler));
}

QCoro::Task<> ModelApiClient::requireAvailable(QString model)
{
    // The copy keeps the state alive if the client is destroyed while the check is suspended. The
    // model is set before the wait so that a policy change during it already sees the new one.
    auto state = m_state;
    state->model = model;
    co_await state->requireService(std::move(model));
}

QCoro::Task<std::optional<QString>> ModelApiClient::generateTopicTitle(QString model, QString question,
                                                                       QString answer)
{
    constexpr qsizetype cut = 700;
    constexpr qsizetype enough = 120;
    ChatMessage request;
    request.role = u"user"_s;
    request.content = u"用户："_s + question.left(cut) + u"\n助手："_s + answer.left(cut);
    StreamReplyOptions options;
    options.maxTokens = 64;
    QString collected;
    // The piece that crosses the threshold is kept whole: with 100 units collected, a piece of 30
    // makes 130 and ends the stream. The string is captured by reference, so it must stay in this
    // frame until the reply has been awaited.
    const ReplyPieceHandler collect = [&](const QString &piece) {
        collected += piece;
        return collected.size() < enough;
    };
    QList<ChatMessage> messages{request};
    co_await streamReply(std::move(messages), std::move(model), topicTitlePrompt.toString(),
                         std::move(options), collect);
    co_return normalizeGeneratedTopicTitle(collected);
}

QCoro::Task<std::optional<QString>> ModelApiClient::mergeMemoryProfile(QString model, QString profile,
                                                                       QString transcript,
                                                                       int contextWindowTokens)
{
    ChatMessage request;
    request.role = u"user"_s;
    request.content = memoryMergeUserContent(profile, transcript);
    StreamReplyOptions options;
    options.maxTokens = memoryReplyTokens;
    options.contextWindowTokens = contextWindowTokens;
    options.requireComplete = true;
    // Without this an empty answer would throw; with it, the empty text goes on to
    // normalizeMemoryProfile.
    options.allowEmpty = true;
    // Only the first code points are kept, but the answer is read to its end:
    // the completion marker is required.
    QString collected;
    qsizetype points = 0;
    const ReplyPieceHandler keep = [&](const QString &piece) {
        // The budget left shrinks with each piece: were the limit 1000 with 990 points kept, a
        // piece of 25 would add 10 and later ones nothing. Counting code points rather than string
        // size makes a surrogate pair count once.
        const QString kept = CodePoints::left(piece, memoryAnswerLimit - points);
        points += CodePoints::count(kept);
        collected += kept;
        return true;
    };
    QList<ChatMessage> messages{request};
    co_await streamReply(std::move(messages), std::move(model), memoryMergePrompt.toString(),
                         std::move(options), keep);
    co_return normalizeMemoryProfile(collected);
}

} // namespace talvane
