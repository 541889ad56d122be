/*
 * Turns one WAV recording into a transcript, or one text into audio, over the HTTP dialects of
 * four service protocols. Both operations take the same path: check the input and the key, build
 * the request for the protocol, start it with `send`, read the answer under a byte cap with
 * `receive`, then pick the result out of the body in a second switch on the same protocol. From
 * the first suspension on they work on local copies and the shared ApiSession, not on the client.
 * Failures found here become VoiceException with a localised text; those of the HTTP layer pass
 * unchanged, apart from an oversized body.
 */
#include "voice/voice_client.h"

#include "api/http_exception.h"
#include "api/multipart_body.h"
#include "core/base_url.h"
#include "core/json.h"
#include "core/storefront_policy.h"
#include "core/utf8.h"
#include "i18n/i18n.h"
#include "voice/voice_exception.h"
#include "voice/voice_transcript.h"
#include "voice/voice_wav.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

constexpr const char *transcriptionKey = "i18n.voice_operation_transcription";
constexpr const char *speechKey = "i18n.voice_operation_speech";

// These cap the whole response body, not the decoded audio. The mimo and doubao bodies carry
// Base64, 4 characters for 3 bytes, so 20 MiB of body holds at most about 15 MiB of sound.
constexpr qint64 openAiSpeechCap = 16 * 1024 * 1024;
constexpr qint64 mimoSpeechCap = 20 * 1024 * 1024;
constexpr qint64 doubaoSpeechCap = 24 * 1024 * 1024;
constexpr quint32 deepseekSpeechRate = 24000;
constexpr auto doubaoUid = "quenmoor";
// Compared in two forms: as a JSON number in the speech stream and as decimal text in the
// transcription's status header.
constexpr qint64 doubaoOk = 20000000;

// The text is looked up when the failure is thrown, so it is in the language current at that
// moment. Being noreturn lets functions such as `decodeObject` end with this call instead of a
// return value.
[[noreturn]] void fail(const char *key)
{
    throw VoiceException(T(QString::fromLatin1(key)));
}

// The tests do not overlap, so their order is free. For example 403 gives the auth text, 404 the
// request text and 302 the redirect text, while 409 falls through to the generic one.
QString categoryKey(int status)
{
    if (status == 401 || status == 403)
        return u"i18n.voice_error_auth"_s;
    if (status == 429)
        return u"i18n.voice_error_rate_limit"_s;
    if (status >= 500)
        return u"i18n.voice_error_server"_s;
    if (status == 400 || status == 404 || status == 422)
        return u"i18n.voice_error_request"_s;
    if (status >= 300 && status <= 399)
        return u"i18n.voice_error_redirect"_s;
    return u"i18n.voice_error_generic"_s;
}

/// A JSON value's text form: a string as it is, anything else as JSON text.
QString textForm(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : jsonDump(value);
}

/// A code from a service may be shown only when it is short and plain and
/// holds neither the key nor the key's Base64 form.
bool safeCode(const QString &code, const QString &key)
{
    // Anchoring makes the pattern cover the whole code, so a single space or a 65th character
    // rejects it. An empty key would count as contained in every code and reject them all; both
    // operations refuse a blank key before they get here.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"[a-zA-Z0-9_.-]{1,64}"_s));
    return pattern.match(code).hasMatch() && !code.contains(key)
           && !code.contains(QString::fromLatin1(key.toUtf8().toBase64()));
}

/// A code for a failure text that must name one: the code when it is safe,
/// else the redaction mark.
QString shownCode(const QString &code, const QString &key)
{
    return safeCode(code, key) ? code : T(u"i18n.redacted"_s);
}

/// The "error"."code" of an error body, when there is one that is safe to show.
std::optional<QString> errorCode(const QByteArray &body, const QString &key)
{
    try {
        // A body cut at the 4096 byte limit is usually no longer complete JSON. That is no failure
        // of its own: it only means that no code is shown.
        const std::optional<Json> json = jsonTryParse(Utf8::strict(body));
        if (!json || !json->is_object())
            return std::nullopt;
        const auto error = json->find("error");
        if (error == json->end() || !error->is_object())
            return std::nullopt;
        const auto code = error->find("code");
        if (code == error->end() || code->is_null())
            return std::nullopt;
        // Numeric codes count too: 1001 becomes the text "1001". An object or array becomes JSON
        // text with brackets, which `safeCode` then refuses.
        const QString text = textForm(*code);
        if (!safeCode(text, key))
            return std::nullopt;
        return text;
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

/// A 2xx body as a JSON object, else "i18n.invalid_voice_service_response".
Json decodeObject(const QByteArray &body)
{
    // Malformed UTF-8, malformed JSON and JSON that is no object all end in the same failure
    // below, which is why the catch block is empty.
    try {
        std::optional<Json> json = jsonTryParse(Utf8::strict(body));
        if (json && json->is_object())
            return std::move(*json);
    } catch (const FormatError &) {
    }
    fail("i18n.invalid_voice_service_response");
}

/// The member of an object, or null when the value is no object or lacks it.
const Json *member(const Json *value, const char *name)
{
    // Passing null on lets lookups be nested without checks between them; a missing step anywhere
    // ends as an empty string in `textOf`. The result points into the caller's Json, which must
    // outlive it.
    if (!value || !value->is_object())
        return nullptr;
    const auto it = value->find(name);
    return it == value->end() ? nullptr : &*it;
}

/// The first element of an array, or null.
const Json *first(const Json *value)
{
    return value && value->is_array() && !value->empty() ? &value->front() : nullptr;
}

/// The text of a string value; empty for anything else.
QString textOf(const Json *value)
{
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

QByteArray audioFromBase64(const QString &text)
{
    // The abort option makes an illegal character an error instead of skipping it. Characters
    // outside Latin-1 turn into "?", which is not in the Base64 alphabet, so they fail as well.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail("i18n.voice_service_returned_invalid_audio");
    return std::move(*decoded);
}

QByteArray bodyBytes(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

// Runs while the request is being built, so a base address that fails validation ends the
// operation before `send`.
QUrl endpoint(const VoiceProviderConfig &service, const QString &path)
{
    return QUrl(validateBaseUrl(service.baseUrl) + path);
}

QByteArray newRequestId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
}

// `extra` is for the protocol's own headers. The key is not among them, since `send` adds it.
HttpRequest jsonRequest(QUrl url, const Json &body, const HttpHeaders &extra)
{
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.headers += extra;
    request.body = bodyBytes(body);
    return request;
}

HttpRequest multipartRequest(QUrl url, const MultipartBody &body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    // The content type has to come from the body because it names the boundary that separates the
    // parts.
    request.headers = {{"Content-Type", body.contentType()}};
    request.body = body.toByteArray();
    return request;
}

// The reply stays next to its body because doubao transcription still reads a response header
// after the body is complete.
struct Response
{
    QByteArray body;
    std::unique_ptr<HttpReply> reply;
};

/// Reads the answer of a started request. A 2xx body is read whole up to
/// `maxBytes` ("i18n.voice_service_response_is_too" beyond); any other status
/// becomes "i18n.voice_http_failed" after reading at most 4096 bytes of the
/// body for an error code. Runs on copies only: the client may be gone.
QCoro::Task<Response> receive(std::unique_ptr<HttpReply> reply, QString operationKey, qint64 maxBytes,
                              QString key)
{
    const int status = co_await reply->head();
    if (status >= 200 && status <= 299) {
        QByteArray body;
        try {
            body = co_await reply->readAll(maxBytes);
        } catch (const HttpException &e) {
            // Only the size limit gets a text of its own. Time-outs, aborts and other network
            // failures go on as HttpException.
            if (e.failure() == HttpFailure::TooLarge)
                fail("i18n.voice_service_response_is_too");
            throw;
        }
        co_return Response{std::move(body), std::move(reply)};
    }

    // Whatever of the error body arrives before a failure counts: the status
    // is the news, the code a bonus. Only the owner's abort ends the
    // operation as such.
    QByteArray head;
    try {
        // Each read asks for no more than the room left: with 3000 bytes collected, the next asks
        // for at most 1096. An empty chunk ends the loop early.
        while (head.size() < VoiceClient::maxErrorBodyBytes) {
            const QByteArray chunk = co_await reply->next(VoiceClient::maxErrorBodyBytes - head.size());
            if (chunk.isEmpty())
                break;
            head += chunk;
        }
    } catch (const HttpException &e) {
        if (e.failure() == HttpFailure::Cancelled)
            throw;
    }
    // Nothing more of the body is wanted, so the reply is released before the failure is put
    // together.
    reply.reset();
    const std::optional<QString> code = errorCode(head, key);
    // The code is wrapped in a localised text of its own, so without one the last argument is
    // simply empty and the message stands without it.
    throw VoiceException(F(u"i18n.voice_http_failed"_s,
                           {T(operationKey), status, T(categoryKey(status)),
                            code ? F(u"i18n.voice_http_failed_code"_s, {*code}) : QString()}));
}

/// The audio of a doubao speech stream: the Base64 "data" of every readable
/// "data:" event, in order. An event with a code other than 0 or 20000000
/// fails the whole stream, also after audio has arrived.
QByteArray doubaoSpeechAudio(const QByteArray &body, const QString &key)
{
    QString text;
    try {
        text = Utf8::strict(body);
    } catch (const FormatError &) {
        fail("i18n.invalid_voice_service_response");
    }
    // CRLF goes first so that it becomes one line end and not two; a carriage return left over
    // after that is a line end of its own.
    text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    QByteArray audio;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (!line.startsWith(u"data:"))
            continue;
        // Dropping the 5 characters of "data:" and trimming leaves the JSON. The line `data:
        // {"code":0,"data":"AAA="}` thus adds two zero bytes to the audio. A line that does not
        // parse is skipped and does not fail the stream.
        const std::optional<Json> event = jsonTryParse(line.mid(5).trimmed());
        if (!event || !event->is_object())
            continue;
        // A missing or null code counts as success. A code sent as a string fails the stream even
        // when it reads "0", because only numbers are accepted.
        if (const Json *code = member(&*event, "code"); code && !code->is_null()) {
            const bool ok = code->is_number()
                            && (code->get<double>() == 0 || code->get<double>() == doubaoOk);
            if (!ok)
                throw VoiceException(F(u"i18n.doubao_tts_failed"_s, {shownCode(textForm(*code), key)}));
        }
        // Every piece is decoded by itself. Each may end in its own "=" padding, which would be
        // illegal in the middle if the Base64 texts were joined first.
        if (const QString data = textOf(member(&*event, "data")); !data.isEmpty())
            audio += audioFromBase64(data);
    }
    return audio;
}

/// Passes the storefront check for the operation's model, adds the key's
/// header and the time limits, and starts `request`. Runs on the session and
/// copies: the client may be gone.
QCoro::Task<std::unique_ptr<HttpReply>> send(std::shared_ptr<ApiSession> session,
                                             VoiceProviderConfig service, VoiceTimeouts timeouts,
                                             HttpRequest request, bool transcription)
{
    // The check comes before the key is attached and before the start, so a blocked model ends the
    // operation without this request going out. Only the model of the current operation is
    // checked.
    try {
        co_await StorefrontPolicy::instance().requireAllowed(
            service.baseUrl, transcription ? service.asrModel : service.ttsModel);
    } catch (const StorefrontRestrictedException &) {
        throw VoiceException(T(u"i18n.openai_storefront_unavailable"_s));
    }
    if (service.protocol == VoiceProtocol::doubao)
        request.headers.append(session->keyHeader("X-Api-Key", ApiSession::KeyForm::plain));
    else
        request.headers.append(session->keyHeader("Authorization", ApiSession::KeyForm::bearer));
    // One limit from the start to the head: neither phase alone may pass it.
    request.connectTimeout = timeouts.head;
    request.headTimeout = timeouts.head;
    request.startToHeadTimeout = timeouts.head;
    request.idleTimeout = timeouts.idle;
    // The answer is not awaited here; `receive` waits for the head.
    co_return session->http().start(request);
}

} // namespace

QString voiceAudioExtension(VoiceProtocol protocol)
{
    // The result must match what `synthesize` delivers for the protocol: deepseek is asked for raw
    // PCM, but its audio leaves here wrapped as WAV. With no default label, a compiler can point
    // out a protocol that is added later.
    switch (protocol) {
    case VoiceProtocol::mimo:
    case VoiceProtocol::deepseek:
        return u"wav"_s;
    case VoiceProtocol::openAi:
    case VoiceProtocol::doubao:
        break;
    }
    return u"mp3"_s;
}

VoiceClient::VoiceClient(VoiceProviderConfig service, QString apiKey, VoiceTimeouts timeouts,
                         QObject *parent)
    : QObject(parent), m_service(std::move(service)), m_timeouts(timeouts),
      m_session(std::make_shared<ApiSession>(apiKey.trimmed()))
{
    // The callback captures a copy of the configuration and not `this`, so it does not depend on
    // the client's lifetime. It reacts when either model is blocked, even the one the running
    // operation does not use, which is stricter than the check in `send`.
    m_session->watchStorefront([service = m_service] {
        const StorefrontPolicy &policy = StorefrontPolicy::instance();
        return policy.blocks(service.baseUrl, service.asrModel)
               || policy.blocks(service.baseUrl, service.ttsModel);
    });
}

VoiceClient::~VoiceClient()
{
    // Releasing `m_session` would not be enough to stop a request, because a running operation
    // holds the session as well.
    close();
}

void VoiceClient::close()
{
    m_session->close();
}

QCoro::Task<QString> VoiceClient::transcribe(QByteArray wav)
{
    // A QCoro task starts running at once, so everything up to the first co_await happens inside
    // the call, while the client still exists. The failures thrown here nevertheless reach the
    // caller only when it awaits the task.
    if (wav.isEmpty() || wav.size() > maxRecordingBytes)
        fail("i18n.recording_empty_or_too_large");
    if (!m_session->hasKey())
        fail("i18n.voice_service_api_key");
    const VoiceWavDiagnostics diagnostics = voiceWavDiagnostics(wav);
    if (!diagnostics.usableRecording())
        fail("i18n.recording_contains_no_valid_audio");

    // Copies for the steps after the request has started: `this` may be gone then.
    const VoiceProviderConfig service = m_service;
    const std::shared_ptr<ApiSession> session = m_session;
    const QString key = session->apiKey();

    HttpRequest request;
    switch (service.protocol) {
    case VoiceProtocol::deepseek: {
        // A recording whose duration cannot be worked out counts as 0 ms and is held to the size
        // limit alone. At 16 kHz, mono and 16 bit, 120 s are 3,840,000 bytes, so there the time
        // limit is reached well before 8 MiB.
        if (wav.size() > maxDeepseekRecordingBytes
            || diagnostics.durationMs.value_or(0) > maxDeepseekRecordingMs)
            fail("i18n.deepseek_recording_limit");
        MultipartBody body;
        // The request names no model; `asrModel` still matters here for the storefront check in
        // `send`.
        body.addFile(u"file"_s, u"speech.wav"_s, "audio/wav", wav);
        request = multipartRequest(endpoint(service, u"/tools/asr"_s), body);
        break;
    }
    case VoiceProtocol::openAi: {
        MultipartBody body;
        body.addField(u"model"_s, service.asrModel);
        body.addFile(u"file"_s, u"speech.wav"_s, "audio/wav", wav);
        request = multipartRequest(endpoint(service, u"/audio/transcriptions"_s), body);
        break;
    }
    case VoiceProtocol::mimo: {
        Json audio = Json::object();
        // The recording travels as a data URL inside a chat message. Base64 adds a third, so the
        // largest recording of 12 MiB makes a body of a little over 16 MiB.
        audio["data"] = "data:audio/wav;base64," + wav.toBase64().toStdString();
        audio["format"] = "wav";
        Json part = Json::object();
        part["type"] = "input_audio";
        part["input_audio"] = std::move(audio);
        Json message = Json::object();
        message["role"] = "user";
        message["content"] = Json::array({std::move(part)});
        Json body = Json::object();
        body["model"] = jsonString(service.asrModel);
        body["messages"] = Json::array({std::move(message)});
        body["asr_options"] = Json::object({{"language", "auto"}});
        request = jsonRequest(endpoint(service, u"/chat/completions"_s), body, {});
        break;
    }
    case VoiceProtocol::doubao: {
        Json body = Json::object();
        body["user"] = Json::object({{"uid", doubaoUid}});
        Json audio = Json::object();
        audio["data"] = wav.toBase64().toStdString();
        audio["format"] = "wav";
        body["audio"] = std::move(audio);
        body["request"] = Json::object({{"model_name", "bigmodel"}});
        // The configured model goes into the resource header and not into the body, and each
        // request gets a new id.
        request = jsonRequest(endpoint(service, u"/api/v3/auc/bigmodel/recognize/flash"_s), body,
                              {{"X-Api-Resource-Id", service.asrModel.toUtf8()},
                               {"X-Api-Request-Id", newRequestId()},
                               {"X-Api-Sequence", "-1"}});
        break;
    }
    }

    // This is the last use of a member: `m_timeouts` is copied before `send` can suspend. After
    // this line only locals may be used.
    std::unique_ptr<HttpReply> reply = co_await send(session, service, m_timeouts, std::move(request),
                                                     true);
    const Response response = co_await receive(std::move(reply), QString::fromLatin1(transcriptionKey),
                                               defaultMaxResponseBytes, key);

    QString transcript;
    // An object of an unexpected shape gives an empty transcript, which `validateTranscript`
    // reports as no usable speech. Only a body that is no JSON object counts as an invalid
    // response.
    switch (service.protocol) {
    case VoiceProtocol::openAi:
    case VoiceProtocol::deepseek: {
        const Json json = decodeObject(response.body);
        transcript = textOf(member(&json, "text"));
        break;
    }
    case VoiceProtocol::mimo: {
        const Json json = decodeObject(response.body);
        transcript = textOf(member(member(first(member(&json, "choices")), "message"), "content"));
        break;
    }
    case VoiceProtocol::doubao: {
        // This is tested before the body is decoded, so the service's own code wins over a
        // complaint about the body. A null status passes and leaves the decision to the body; an
        // empty one that is not null fails and is shown as the redaction mark.
        const QByteArray status = response.reply->header("x-api-status-code");
        if (!status.isNull() && status != QByteArray::number(doubaoOk))
            throw VoiceException(
                F(u"i18n.doubao_asr_failed"_s, {shownCode(QString::fromLatin1(status), key)}));
        const Json json = decodeObject(response.body);
        transcript = textOf(member(member(&json, "result"), "text"));
        break;
    }
    }
    co_return validateTranscript(transcript);
}

QCoro::Task<QByteArray> VoiceClient::synthesize(QString text)
{
    text = text.trimmed();
    if (text.isEmpty())
        fail("i18n.no_text_to_read_aloud");
    // Counts code points after trimming, not UTF-16 units: 1800 emoji outside the basic plane
    // pass, although `size()` would give 3600.
    if (text.toUcs4().size() > maxSpeechCodePoints)
        fail("i18n.message_too_long_choose_shorter");
    if (!m_session->hasKey())
        fail("i18n.voice_service_api_key");

    // Copies for the steps after the request has started: `this` may be gone then.
    const VoiceProviderConfig service = m_service;
    const std::shared_ptr<ApiSession> session = m_session;
    const QString key = session->apiKey();

    HttpRequest request;
    // Also the cap for deepseek, whose body is raw PCM: at 24000 samples of 2 bytes per second, 16
    // MiB last about 349 s.
    qint64 cap = openAiSpeechCap;
    switch (service.protocol) {
    case VoiceProtocol::openAi: {
        Json body = Json::object();
        body["model"] = jsonString(service.ttsModel);
        body["input"] = jsonString(text);
        body["voice"] = jsonString(service.voice);
        body["response_format"] = "mp3";
        request = jsonRequest(endpoint(service, u"/audio/speech"_s), body, {});
        break;
    }
    case VoiceProtocol::mimo: {
        Json message = Json::object();
        // The text to be spoken is sent as the assistant's message, and the audio comes back in
        // the first choice's message.
        message["role"] = "assistant";
        message["content"] = jsonString(text);
        Json audio = Json::object();
        audio["format"] = "wav";
        audio["voice"] = jsonString(service.voice);
        Json body = Json::object();
        body["model"] = jsonString(service.ttsModel);
        body["messages"] = Json::array({std::move(message)});
        body["audio"] = std::move(audio);
        request = jsonRequest(endpoint(service, u"/chat/completions"_s), body, {});
        cap = mimoSpeechCap;
        break;
    }
    case VoiceProtocol::doubao: {
        Json audioParams = Json::object();
        audioParams["format"] = "mp3";
        audioParams["sample_rate"] = 24000;
        Json params = Json::object();
        params["text"] = jsonString(text);
        params["speaker"] = jsonString(service.voice);
        params["audio_params"] = std::move(audioParams);
        Json body = Json::object();
        body["user"] = Json::object({{"uid", doubaoUid}});
        body["req_params"] = std::move(params);
        request = jsonRequest(
            endpoint(service, u"/api/v3/tts/unidirectional/sse"_s), body,
            {{"X-Api-Resource-Id", service.ttsModel.toUtf8()}, {"X-Api-Request-Id", newRequestId()}});
        cap = doubaoSpeechCap;
        break;
    }
    case VoiceProtocol::deepseek: {
        Json body = Json::object();
        body["text"] = jsonString(text);
        body["voice_id"] = jsonString(service.voice);
        // Raw PCM carries no header and the request names no sample rate, so `deepseekSpeechRate`
        // has to match what the service delivers, or the audio plays at the wrong speed.
        body["format"] = "pcm";
        body["filter_markdown"] = true;
        request = jsonRequest(endpoint(service, u"/tools/tts"_s), body, {});
        break;
    }
    }

    std::unique_ptr<HttpReply> reply = co_await send(session, service, m_timeouts, std::move(request),
                                                     false);
    const Response response = co_await receive(std::move(reply), QString::fromLatin1(speechKey), cap,
                                               key);

    QByteArray audio;
    switch (service.protocol) {
    case VoiceProtocol::openAi:
        audio = response.body;
        break;
    case VoiceProtocol::mimo: {
        const Json json = decodeObject(response.body);
        const QString data = textOf(
            member(member(member(first(member(&json, "choices")), "message"), "audio"), "data"));
        // Missing data leaves `audio` empty and ends in the "no audio" failure below, whereas data
        // that is present but not valid Base64 fails as invalid audio.
        if (!data.isEmpty())
            audio = audioFromBase64(data);
        break;
    }
    case VoiceProtocol::doubao:
        audio = doubaoSpeechAudio(response.body, key);
        break;
    case VoiceProtocol::deepseek:
        // A 16-bit sample takes two bytes, so an odd length means a broken one. Both checks come
        // before `pcm16VoiceWav`, which would otherwise refuse odd or empty input with texts meant
        // for a recording.
        if (response.body.size() % 2 != 0)
            fail("i18n.voice_service_returned_invalid_audio");
        if (!response.body.isEmpty())
            audio = pcm16VoiceWav(response.body, deepseekSpeechRate);
        break;
    }
    if (audio.isEmpty())
        fail("i18n.voice_service_returned_no_audio");
    co_return audio;
}

} // namespace talvane
