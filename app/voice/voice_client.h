#pragma once

#include "api/api_session.h"
#include "core/voice_provider_config.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace talvane {

/// The file extension of synthesised audio: "mp3" for the openAi and doubao
/// protocols, "wav" for mimo and deepseek.
[[nodiscard]] QString voiceAudioExtension(VoiceProtocol protocol);

/// Time limits of one speech request.
struct VoiceTimeouts
{
    /// From the start of a request until its response head has arrived,
    /// connecting and waiting for the answer together.
    std::chrono::milliseconds head{std::chrono::seconds(65)};
    /// Longest silence while the body is transferred.
    std::chrono::milliseconds idle{std::chrono::seconds(65)};
};

/// The client of one configured speech service for one operation: turns a WAV
/// recording into text (`transcribe`) or a text into audio (`synthesize`) over
/// the service's protocol. Create it for one call and `close` it afterwards,
/// whatever the outcome.
///
/// The API key is trimmed once, here, and travels only in a request header
/// ("Authorization: Bearer …", or "X-Api-Key" for doubao) and never appears in
/// a failure's text: network failures are redacted, and a service's error code
/// is dropped when it holds the key or its Base64 form.
///
/// Failures meant for the user are VoiceException with a localised message.
/// Network failures, time-outs and the abort by `close` surface as
/// HttpException; a base address that no longer validates as the FormatError
/// of `validateBaseUrl`. While open, the client closes itself when the
/// storefront policy starts blocking the service.
///
/// GUI thread only. One operation at a time. The client may be destroyed while
/// an operation runs: that aborts the request, and the operation ends with an
/// HttpException without touching the destroyed client (it holds the client's
/// ApiSession).
class VoiceClient final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxRecordingBytes = 12 * 1024 * 1024;
    static constexpr qsizetype maxDeepseekRecordingBytes = 8 * 1024 * 1024;
    static constexpr qint64 maxDeepseekRecordingMs = 120000;
    static constexpr qsizetype maxSpeechCodePoints = 1800;
    static constexpr qint64 defaultMaxResponseBytes = 2 * 1024 * 1024;
    static constexpr qint64 maxErrorBodyBytes = 4096;

    VoiceClient(VoiceProviderConfig service, QString apiKey, VoiceTimeouts timeouts = {},
                QObject *parent = nullptr);
    ~VoiceClient() override;

    /// Sends a complete RIFF/WAVE recording to the service's speech-to-text
    /// endpoint and answers the transcript after `validateTranscript`.
    /// Refused before any request: an empty recording or one over 12 MiB
    /// ("i18n.recording_empty_or_too_large"), a blank key
    /// ("i18n.voice_service_api_key"), a file that is not RIFF/WAVE with audio
    /// and nothing truncated ("i18n.recording_contains_no_valid_audio"), and
    /// for deepseek more than 8 MiB or 120 s ("i18n.deepseek_recording_limit").
    [[nodiscard]] QCoro::Task<QString> transcribe(QByteArray wav);

    /// Trims `text` and answers its speech from the service's text-to-speech
    /// endpoint: MP3 for openAi and doubao, WAV for mimo and deepseek. Refused
    /// before any request: an empty text ("i18n.no_text_to_read_aloud"), more
    /// than 1800 code points ("i18n.message_too_long_choose_shorter"), a blank
    /// key ("i18n.voice_service_api_key").
    [[nodiscard]] QCoro::Task<QByteArray> synthesize(QString text);

    /// Stops listening to the storefront policy and force-closes the HTTP
    /// client, which aborts a request in flight. Later calls do nothing more.
    void close();
    [[nodiscard]] bool isClosed() const noexcept { return m_session->http().isClosed(); }

    [[nodiscard]] const VoiceProviderConfig &service() const noexcept { return m_service; }

private:
    VoiceProviderConfig m_service;
    VoiceTimeouts m_timeouts;
    std::shared_ptr<ApiSession> m_session;
};

} // namespace talvane
