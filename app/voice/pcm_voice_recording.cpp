/*
 * Gathers a stream's chunks into one buffer and turns it into a WAV file when asked. Stream
 * signals feed `onChunk`, `onFailed` and `complete`, while `finish` waits for completion and then
 * checks the failure flag. Every way out of `finish` passes through `discard`, so a recording
 * yields its audio at most once.
 */
#include "voice/pcm_voice_recording.h"

#include "i18n/i18n.h"
#include "voice/pcm_stream.h"
#include "voice/voice_exception.h"
#include "voice/voice_wav.h"

#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;

namespace talvane {

PcmVoiceRecording::PcmVoiceRecording(PcmStream *stream, std::chrono::milliseconds finishTimeout,
                                     QObject *parent)
    : QObject(parent), m_finishTimeout(finishTimeout)
{
    m_subscription = {
        connect(stream, &PcmStream::chunk, this, &PcmVoiceRecording::onChunk),
        connect(stream, &PcmStream::failed, this, &PcmVoiceRecording::onFailed),
        connect(stream, &PcmStream::ended, this, &PcmVoiceRecording::complete),
    };
}

PcmVoiceRecording::~PcmVoiceRecording()
{
    unsubscribe();
}

void PcmVoiceRecording::onChunk(const QByteArray &pcm)
{
    if (m_failed)
        return;
    // A total of exactly 2097152 bytes is still accepted, about 65.5 seconds at 32000 bytes per
    // second; one byte more fails the recording.
    if (m_buffer.size() + pcm.size() > maxBytes) {
        m_failed = true;
        m_buffer = QByteArray();
        return;
    }
    m_buffer.append(pcm);
}

void PcmVoiceRecording::onFailed()
{
    m_failed = true;
}

void PcmVoiceRecording::complete()
{
    // Both the stream's end and `discard` arrive here; the flag lets only the first emit the
    // signal.
    if (m_completed)
        return;
    m_completed = true;
    Q_EMIT completed();
}

void PcmVoiceRecording::unsubscribe()
{
    for (const auto &connection : std::as_const(m_subscription))
        disconnect(connection);
    m_subscription.clear();
}

void PcmVoiceRecording::discard()
{
    // Set before `complete` wakes a waiting `finish`, which then takes the failure branch instead
    // of returning audio.
    m_failed = true;
    unsubscribe();
    m_buffer = QByteArray();
    complete();
}

QCoro::Task<QByteArray> PcmVoiceRecording::finish()
{
    // `completed` fires only once, so waiting for it after the stream has ended would run into the
    // time-out.
    if (!m_completed) {
        const auto signalled = co_await qCoro(this, &PcmVoiceRecording::completed, m_finishTimeout);
        // The completion is queued to the awaiter, so it can lose the race
        // against the time-out by a hair; the flag is the truth.
        if (!signalled && !m_completed) {
            discard();
            throw VoiceException(T(u"i18n.recording_did_not_finish_try"_s));
        }
    }
    if (m_failed) {
        discard();
        throw VoiceException(T(u"i18n.audio_capture_failed_try_again"_s));
    }
    // Taken out before `discard` empties the buffer. Discarding before the conversion means that
    // the recording is used up even if `pcm16VoiceWav` throws.
    const QByteArray pcm = std::exchange(m_buffer, QByteArray());
    discard();
    co_return pcm16VoiceWav(pcm, 16000);
}

} // namespace talvane
