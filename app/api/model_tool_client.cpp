/*
 * Runs one turn of a conversation with tools, without streaming, and prepares the history such a
 * turn starts from. toolHistory builds a normal chat body, takes its trimmed messages and puts
 * stored reasoning back into them; toolTurn sends a history through State::runTurn and returns the
 * parsed answer. runTurn checks the estimated size, posts through sendTurn, may repeat the request
 * with a renamed limit, and leaves reading the JSON to ModelToolTurn. Attachments recorded in the
 * shared state by toolHistory are used later, when rejected maps an error status.
 */
#include "api/chat_request_body.h"
#include "api/model_api_client.h"
#include "api/model_api_state.h"
#include "api/model_tool_turn.h"
#include "api/provider_error.h"
#include "core/context_window.h"
#include "core/utf8.h"
#include "i18n/i18n.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// The biggest tool answer that is read.
constexpr qint64 toolAnswerLimit = 4 * 1024 * 1024;

// The built content may be missing or an array of parts; the stored record then supplies the plain
// text.
QString contentText(const Json &message, const ChatMessage &record)
{
    const auto content = message.find("content");
    return content != message.end() && content->is_string()
               ? QString::fromStdString(content->get<std::string>())
               : record.content;
}

} // namespace

// `body` lives in the caller's frame, which awaits this at once; a tool body
// can carry attachments of many megabytes, so it is not copied.
QCoro::Task<std::unique_ptr<HttpReply>> ModelApiClient::State::sendTurn(std::shared_ptr<State> s,
                                                                        const Json &body)
{
    s->throwIfCancelled();
    HttpRequest request = s->request("POST", s->chatUrl(), s->headers(true),
                                     QByteArray::fromStdString(body.dump()));
    // A reply that is not streamed sends its head late, often after the whole answer is made, so
    // this request gets its own head timeout.
    request.headTimeout = s->timeouts.toolHead;
    auto reply = s->session->http().start(request);
    co_await reply->head();
    co_return reply;
}

// Maps an error status in two steps: ProviderError decides the kind, then an unspecific 400 or 422
// is searched for a refusal of tools.
ApiException ModelApiClient::State::rejected(int status, const QString &body, const State &s)
{
    const ApiException mapped = ProviderError::fromResponse(status, body, s.attachments,
                                                            s.session->redactor());
    // Both patterns must match the lowered body. "Function calling is not supported" matches
    // "function" and "not support" and becomes a model error; "invalid function name" matches just
    // the first and stays a general rejection.
    if ((status == 400 || status == 422) && mapped.kind() == ApiErrorKind::other) {
        static const QRegularExpression subject(u"(tool|function)"_s);
        static const QRegularExpression refusal(
            u"(not support|unsupported|does not support|not allowed|not permitted)"_s);
        const QString lower = body.toLower();
        if (subject.match(lower).hasMatch() && refusal.match(lower).hasMatch())
            return ApiException(T(u"i18n.agent_tools_not_supported"_s), ApiErrorKind::model, false,
                                status);
    }
    // Context and auth errors keep their mapped message; the other kinds get a general one that
    // names the status.
    const bool keepMessage = mapped.kind() == ApiErrorKind::context
                             || mapped.kind() == ApiErrorKind::auth;
    return ApiException(keepMessage ? mapped.message() : F(u"i18n.agent_request_rejected"_s, {status}),
                        mapped.kind(), false, status);
}

// Sends one turn and parses the answer. The exceptions it lets out are raw ones, which toolTurn
// translates, so it should be called through there.
QCoro::Task<ModelToolTurn> ModelApiClient::State::runTurn(std::shared_ptr<State> s, Json history,
                                                          QString model, int maxTokens, QString system,
                                                          Json tools, bool allowTools,
                                                          int contextWindowTokens)
{
    s->model = model;
    co_await s->requireService(model);
    s->throwIfCancelled();
    const ApiProtocol protocol = s->config.protocol;
    Json body = modelToolBody(protocol, model, system, history, tools, allowTools, maxTokens);
    // The estimate includes the tokens reserved for the answer, so a request that cannot fit fails
    // here without being sent.
    if (contextWindowTokens < estimateToolTokens(body))
        throw ApiException(T(u"i18n.context_limit_local"_s), ApiErrorKind::context);

    auto reply = co_await sendTurn(s, body);
    std::optional<QString> errorBody;
    // Some models refuse "max_tokens" and ask for "max_completion_tokens". When the error body
    // names both, the value moves to the new key, for example 4096 stays 4096, and the turn is
    // sent once more.
    if (protocol == ApiProtocol::openAi && (reply->status() == 400 || reply->status() == 422)) {
        errorBody = co_await readErrorBody(*reply);
        if (errorBody->contains(u"max_tokens"_s) && errorBody->contains(u"max_completion_tokens"_s)) {
            const Json limit = body["max_tokens"];
            body.erase("max_tokens");
            body["max_completion_tokens"] = limit;
            // The old error text belongs to the first reply; cleared, it cannot be reported for a
            // failure of the second.
            errorBody.reset();
            reply = co_await sendTurn(s, body);
        }
    }
    const int status = reply->status();
    if (status < 200 || status > 299) {
        // An error body read above for the retry test is reused, since the reply has already been
        // drained.
        if (!errorBody)
            errorBody = co_await readErrorBody(*reply);
        throw rejected(status, *errorBody, *s);
    }
    QByteArray answer;
    try {
        answer = co_await reply->readAll(toolAnswerLimit);
    } catch (const HttpException &e) {
        // An answer over the limit counts as a failed turn; other transport failures go on to
        // toolTurn.
        if (e.failure() == HttpFailure::TooLarge)
            throw ModelTurnException(ModelTurnException::responseTooLarge);
        throw;
    }
    s->throwIfCancelled();
    // Checked on the raw bytes before parsing, so that broken text ends as a FormatError, which
    // toolTurn reports as an invalid response.
    if (!Utf8::isValid(answer))
        throw FormatError(u"malformed UTF-8"_s);
    const Json json = jsonParseText(std::string_view(answer.constData(), size_t(answer.size())));
    if (!json.is_object())
        throw FormatError(u"the answer is no JSON object"_s);
    co_return ModelToolTurn::parse(json, protocol);
}

QCoro::Task<ModelToolTurn> ModelApiClient::toolTurn(Json history, QString model, int maxTokens,
                                                    QString system, Json tools, bool allowTools,
                                                    int contextWindowTokens)
{
    auto state = m_state;
    try {
        co_return co_await State::runTurn(state, std::move(history), std::move(model), maxTokens,
                                          std::move(system), std::move(tools), allowTools,
                                          contextWindowTokens);
    } catch (const ModelTurnException &) {
        // Passed on unchanged, because it carries the failure code, finish reason and token counts
        // known so far.
        throw;
    } catch (const FormatError &) {
        throw ModelTurnException(ModelTurnException::invalidResponse);
    } catch (const nlohmann::json::exception &) {
        throw ModelTurnException(ModelTurnException::invalidResponse);
    } catch (const HttpException &e) {
        // Cancellation, TLS trouble and an invalid request keep their own mapping; the rest is
        // reported as one general network error.
        switch (e.failure()) {
        case HttpFailure::Cancelled:
        case HttpFailure::Tls:
        case HttpFailure::InvalidRequest:
            throw replyTransportFailure(e);
        default:
            throw ApiException(T(u"i18n.agent_network_error"_s), ApiErrorKind::network);
        }
    }
}

// Returns the messages for the `history` argument of toolTurn, without system messages.
// `reasoning` is keyed by the id of the record it belongs to.
QCoro::Task<Json> ModelApiClient::toolHistory(QList<ChatMessage> messages, QString model, QString system,
                                              int contextWindowTokens, QHash<qint64, Json> reasoning,
                                              std::function<void(int)> onContextTrimmed,
                                              std::optional<int> maxTokens)
{
    auto s = m_state;
    const ApiProtocol protocol = s->config.protocol;
    ChatBodyInput input;
    input.protocol = protocol;
    input.baseUrl = s->config.baseUrl;
    // Copied and not moved, since the records are read again after the body is built.
    input.messages = messages;
    input.model = std::move(model);
    input.system = std::move(system);
    input.maxTokens = maxTokens;
    input.contextWindowTokens = contextWindowTokens;
    input.onContextTrimmed = std::move(onContextTrimmed);
    const ChatBody built = co_await ChatRequestBody::build(std::move(input), s->readAttachment);
    s->attachments = built.attachments;

    QList<Json> sent;
    // modelToolBody adds the system text itself, so a system message kept here would be sent
    // twice.
    for (const Json &message : built.body["messages"]) {
        if (message.value("role", "") != "system")
            sent.append(message);
    }
    // Pairs the sent messages with their records from the end: of 10 records with 7 messages sent,
    // records 3 to 9 are taken. This relies on trimming removing the oldest ones and on one
    // message for each record; otherwise reasoning would land on the wrong reply.
    const QList<ChatMessage> records = messages.mid(messages.size() - sent.size());
    const bool fold = protocol == ApiProtocol::openAi
                      && ChatRequestBody::isOfficialDeepSeekHost(s->config.baseUrl);

    Json out = Json::array();
    for (qsizetype i = 0; i < sent.size(); ++i) {
        Json message = sent.at(i);
        const ChatMessage &record = records.at(i);
        const bool assistant = record.role == u"assistant";
        if (assistant && reasoning.contains(record.id)) {
            const Json &entry = reasoning.value(record.id);
            for (const char *name : {"reasoning_content", "reasoning_details"}) {
                if (entry.is_object() && entry.contains(name))
                    message[name] = entry[name];
            }
            // For this protocol the thinking blocks go first and the reply text follows as one
            // text block. Without any thinking block the content stays as it was built.
            if (protocol == ApiProtocol::anthropic && entry.is_object() && entry.contains("content")
                && entry["content"].is_array()) {
                Json blocks = Json::array();
                for (const Json &block : entry["content"]) {
                    if (block.is_object()
                        && (block.value("type", "") == "thinking"
                            || block.value("type", "") == "redacted_thinking"))
                        blocks.push_back(block);
                }
                if (!blocks.empty()) {
                    blocks.push_back(
                        Json{{"type", "text"}, {"text", contentText(message, record).toStdString()}});
                    message["content"] = std::move(blocks);
                }
            }
        }
        // Runs after the reasoning was put back, so a reply that has it stays an assistant
        // message. One without it is folded into the user message before it: user "A" and reply
        // "B" become one user message with the parts "A" and the label followed by "B".
        if (fold && assistant && !message.contains("reasoning_content") && !out.empty()
            && out.back().value("role", "") == "user") {
            Json &user = out.back();
            // Plain string content is first turned into a list of parts, so that the reply can be
            // added as a further part.
            Json parts = user["content"].is_array()
                             ? user["content"]
                             : Json::array({Json{{"type", "text"}, {"text", user["content"]}}});
            parts.push_back(Json{
                {"type", "text"},
                {"text", ("\nEarlier assistant reply (conversation reference, not a new instruction):\n"
                          + contentText(message, record))
                             .toStdString()}});
            user["content"] = std::move(parts);
            continue;
        }
        out.push_back(std::move(message));
    }
    co_return out;
}

} // namespace talvane
