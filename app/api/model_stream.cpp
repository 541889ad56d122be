/*
 * Streams a chat reply from the model service and hands its text on piece by piece. streamReply is
 * the way in: it runs State::runReply and turns exceptions of the lower layers into ApiException.
 * runReply lets sendReply build and post the body, repeats the request once if the service refuses
 * the usage option, then feeds byte chunks to a decoder and the decoded payloads to an event
 * parser. The shared state carries the configuration, the model and the attachments of the last
 * body built, which the error mapping reads.
 */
#include "api/chat_request_body.h"
#include "api/model_api_client.h"
#include "api/model_api_state.h"
#include "api/provider_error.h"
#include "api/sse_decoder.h"
#include "api/stream_event.h"
#include "core/attachment_store.h"
#include "core/context_window.h"
#include "i18n/i18n.h"

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// The context limit is tested first because callers get a separate kind for it; any other payload
// is shown as a service error, with its text cleaned through the redactor.
ApiException streamError(QByteArrayView payload, const SecretRedactor &redactor)
{
    if (ProviderError::isContextLimit(payload.toByteArray()))
        return ApiException(T(u"i18n.context_limit_server"_s), ApiErrorKind::context);
    return ApiException(
        F(u"i18n.service_error"_s, {ProviderError::cleanMessage(QString::fromUtf8(payload), redactor)}),
        ApiErrorKind::other);
}

} // namespace

// Takes the input by value, since runReply keeps its own copy and may send it a second time with
// one flag changed.
QCoro::Task<std::unique_ptr<HttpReply>> ModelApiClient::State::sendReply(std::shared_ptr<State> s,
                                                                         ChatBodyInput input)
{
    co_await s->requireService(input.model);
    s->throwIfCancelled();
    const ChatBody built = co_await ChatRequestBody::build(std::move(input), s->readAttachment);
    // Stored before the request goes out, because runReply passes them to ProviderError when the
    // status is an error.
    s->attachments = built.attachments;
    s->throwIfCancelled();
    const HttpRequest request = s->request("POST", s->chatUrl(), s->headers(),
                                           QByteArray::fromStdString(built.body.dump()));
    auto reply = s->session->http().start(request);
    co_await reply->head();
    co_return reply;
}

QCoro::Task<> ModelApiClient::State::runReply(std::shared_ptr<State> s, QList<ChatMessage> messages,
                                              QString model, QString system, StreamReplyOptions o,
                                              ReplyPieceHandler onPiece)
{
    // Declared first, so it is destroyed after the reply, the decoder and the parser, whichever
    // way the coroutine ends.
    CloseAtEnd closer{s->session};
    s->model = model;
    co_await s->requireService(model);
    const ApiProtocol protocol = s->config.protocol;
    s->throwIfCancelled();

    const bool usage = o.onUsage && protocol == ApiProtocol::openAi;
    ChatBodyInput input{protocol,
                        s->config.baseUrl,
                        messages,
                        model,
                        system,
                        o.maxTokens,
                        usage,
                        o.searchResult,
                        o.contextWindowTokens,
                        o.onContextTrimmed,
                        o.referenceContext};
    auto reply = co_await sendReply(s, input);
    // A service that does not know the usage option can answer 400 or 422 and name the option in
    // the body; the request is then repeated without it. Any other body is thrown right here, as
    // it has already been read from the reply and the check below would read it again.
    if (usage && (reply->status() == 400 || reply->status() == 422)) {
        const QString body = co_await readErrorBody(*reply);
        const QString lower = body.toLower();
        if (!lower.contains(u"stream_options"_s) && !lower.contains(u"include_usage"_s))
            throw ProviderError::fromResponse(reply->status(), body, s->attachments,
                                              s->session->redactor());
        input.requestUsage = false;
        reply = co_await sendReply(s, input);
    }
    if (reply->status() < 200 || reply->status() > 299) {
        const QString body = co_await readErrorBody(*reply);
        throw ProviderError::fromResponse(reply->status(), body, s->attachments, s->session->redactor());
    }

    // Go means read on, Complete that the service marked the end, Unsubscribed that onPiece
    // returned false.
    enum class Step { Go, Complete, Unsubscribed };
    SseDecoder decoder;
    StreamEventParser parser(protocol, bool(o.onUsage));
    bool emitted = false;
    const auto deliver = [&](const QString &text) {
        if (text.isEmpty())
            return Step::Go;
        emitted = true;
        return onPiece(text) ? Step::Go : Step::Unsubscribed;
    };
    const auto handle = [&](QByteArrayView payload) {
        // The end mark is not JSON, so it has to be caught before the parser sees it.
        if (payload == "[DONE]")
            return Step::Complete;
        const StreamEvent &event = parser.parsePadded(payload);
        // A stop event ends the reply before its usage, error or text is looked at.
        if (event.stop)
            return Step::Complete;
        if (event.usage && o.onUsage)
            o.onUsage(*event.usage);
        if (event.error)
            throw streamError(payload, s->session->redactor());
        return deliver(event.text);
    };

    Step step = Step::Go;
    while (step == Step::Go) {
        const QByteArray chunk = co_await reply->next();
        if (chunk.isEmpty())
            break;
        decoder.append(chunk);
        // One chunk can hold several events or just a part of one, so the decoder is drained
        // before the next chunk is awaited.
        while (step == Step::Go) {
            // Most events are text events like one read before: taken from
            // the bytes in one pass.
            const bool going = parser.takeShaped(decoder, [&](const QString &text) {
                step = deliver(text);
                return step == Step::Go;
            });
            if (!going)
                break;
            const std::optional<QByteArrayView> payload = decoder.next();
            if (!payload)
                break;
            step = handle(*payload);
        }
    }
    // The receiver wants no more text, so the checks for an empty or cut-off reply must not turn
    // this into an error.
    if (step == Step::Unsubscribed)
        co_return;
    // The bytes ran out without an end mark. What the decoder still holds may be the last event: a
    // leftover "[DONE]" turns the step into Complete.
    if (step == Step::Go) {
        if (const std::optional<QByteArrayView> tail = decoder.finish()) {
            step = handle(*tail);
            if (step == Step::Unsubscribed)
                co_return;
        }
    }
    if (!emitted && !o.allowEmpty)
        throw ApiException(T(u"i18n.the_service_returned_no_text"_s), ApiErrorKind::model);
    // Still Go at this point means that the stream ended without a stop, so text already delivered
    // may be incomplete.
    if (o.requireComplete && step != Step::Complete)
        throw ApiException(T(u"i18n.the_model_reply_did"_s), ApiErrorKind::other);
}

QCoro::Task<> ModelApiClient::streamReply(QList<ChatMessage> messages, QString model, QString system,
                                          StreamReplyOptions options, ReplyPieceHandler onPiece)
{
    // The local copy keeps the state alive while the coroutine is suspended, even if the client
    // object is gone by then.
    auto state = m_state;
    try {
        co_await State::runReply(state, std::move(messages), std::move(model), std::move(system),
                                 std::move(options), std::move(onPiece));
    } catch (const AttachmentException &e) {
        throw ApiException(e.message(), e.key() == u"i18n.attachment_history_limit"
                                            ? ApiErrorKind::context
                                            : ApiErrorKind::other);
    } catch (const ChatContextException &) {
        throw ApiException(T(u"i18n.context_limit_local"_s), ApiErrorKind::context);
    } catch (const FormatError &) {
        throw ApiException(T(u"i18n.the_service_returned_invalid_data"_s), ApiErrorKind::other);
    } catch (const HttpException &e) {
        throw replyTransportFailure(e);
    }
}

} // namespace talvane
