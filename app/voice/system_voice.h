#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace talvane {

/// The platform's own speech services (recognition and speaking) over the
/// method channel "quenmoor/system_voice" of the host messenger. Only phone
/// hosts serve that channel; the desktop never calls it (`usesSystemVoice` is
/// false there), and a call would fail with "i18n.system_speech_unavailable".
///
/// Platform failures become VoiceException: the error code "speech_permission"
/// "i18n.system_speech_permission", "speech_unavailable" and an unserved
/// channel or method "i18n.system_speech_unavailable", any other error
/// "i18n.system_voice_failed". A value the channel codec refuses fails with its
/// FormatError. GUI thread only.
class SystemVoice final
{
public:
    SystemVoice() = delete;

    static constexpr const char *channelName = "quenmoor/system_voice";

    /// Speaks `text`; completes when the platform has finished speaking.
    /// "voiceIdentifier" is sent only when `voiceIdentifier` is not empty.
    [[nodiscard]] static QCoro::Task<> speak(QString text, QString locale, QString voiceIdentifier = {});

    /// Recognises the speech of a WAV recording and answers the transcript
    /// after `validateTranscript` (no answer counts as the empty text).
    [[nodiscard]] static QCoro::Task<QString> transcribe(QByteArray audio, QString locale);

    /// Readies the recogniser for `locale` before a recording starts.
    [[nodiscard]] static QCoro::Task<> prepareRecognition(QString locale);

    /// Stops platform speech. Never fails: every failure, also an unserved
    /// channel, is ignored.
    [[nodiscard]] static QCoro::Task<> stop();
};

} // namespace talvane
