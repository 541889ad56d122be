#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>

namespace talvane {

class PcmStream;

/// Collects the PCM of one held-button recording in memory (at most 2 MiB)
/// and hands it over as a 16 kHz mono 16-bit WAV file.
///
/// A chunk that would bring the total above 2 MiB, or an error of the stream,
/// marks the recording failed and drops everything collected: a recording is
/// either whole or lost, never cut. Once failed it never collects again.
/// GUI thread only. Do not destroy the recording while `finish()` waits; call
/// `discard()` instead, which ends the wait at once.
class PcmVoiceRecording final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxBytes = 2 * 1024 * 1024;

    /// Starts listening to `stream` at once. `finishTimeout` bounds how long
    /// `finish()` waits for the stream to end.
    explicit PcmVoiceRecording(PcmStream *stream,
                               std::chrono::milliseconds finishTimeout = std::chrono::seconds(3),
                               QObject *parent = nullptr);
    ~PcmVoiceRecording() override;

    /// Waits for the stream to end, then answers the WAV bytes. Throws
    /// VoiceException: "i18n.recording_did_not_finish_try" when the stream did
    /// not end in time, "i18n.audio_capture_failed_try_again" for a failed or
    /// discarded recording, and the failures of `pcm16VoiceWav` (no audio,
    /// half a sample). Discards the recording in every outcome.
    [[nodiscard]] QCoro::Task<QByteArray> finish();

    /// Marks the recording failed, stops listening, drops the buffer and ends
    /// a pending `finish()` wait. Safe at any time and more than once.
    void discard();

    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] qsizetype bufferedBytes() const { return m_buffer.size(); }

Q_SIGNALS:
    /// Fires once, when the stream has ended or the recording was discarded.
    void completed();

private:
    void onChunk(const QByteArray &pcm);
    void onFailed();
    void complete();
    void unsubscribe();

    QByteArray m_buffer;
    bool m_completed = false;
    bool m_failed = false;
    std::chrono::milliseconds m_finishTimeout;
    QList<QMetaObject::Connection> m_subscription;
};

} // namespace talvane
