/*
 * Captures from the default input device and emits converted chunks and levels. `start` opens the
 * source and builds a converter for the format it delivers; `readAvailable` then moves bytes from
 * the device through the converter to the signals. `stop` and `cancel` both go through `release`,
 * which clears the source pointer that also serves as the recording flag, and then emit `ended`.
 */
#include "voice/audio/voice_recorder.h"

#include "i18n/i18n.h"
#include "voice/voice_exception.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>

using namespace Qt::StringLiterals;

namespace talvane {

VoiceRecorder::VoiceRecorder(QObject *parent) : Microphone(parent) {}

VoiceRecorder::~VoiceRecorder()
{
    if (m_source)
        m_source->stop();
}

bool VoiceRecorder::hasInputDevice()
{
    return !QMediaDevices::defaultAudioInput().isNull();
}

void VoiceRecorder::start()
{
    // The old recording's `ended` goes out before the new source exists, so its listeners see a
    // complete ending.
    if (m_source)
        cancel();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw VoiceException(T(u"i18n.could_not_record_check_microphone"_s));

    QAudioFormat format = VoiceInputConverter::recordingFormat();
    if (!device.isFormatSupported(format))
        format = device.preferredFormat();

    m_source = new QAudioSource(device, format, this);
    m_device = m_source->start();
    // The backend may settle on another format than asked for; convert from
    // what it really delivers.
    const QAudioFormat actual = m_source->format();
    if (!m_device || m_source->error() != QAudio::NoError || !actual.isValid()) {
        release();
        throw VoiceException(T(u"i18n.could_not_record_check_microphone"_s));
    }
    // A fresh converter for each recording keeps partial frames, resampling phase and level window
    // of the last one out of this one.
    m_converter.emplace(actual);
    connect(m_device, &QIODevice::readyRead, this, &VoiceRecorder::readAvailable);
    connect(m_source, &QAudioSource::stateChanged, this, &VoiceRecorder::onStateChanged);
}

void VoiceRecorder::readAvailable()
{
    if (!m_device || !m_converter)
        return;
    const QByteArray raw = m_device->readAll();
    if (raw.isEmpty())
        return;
    const VoiceInputConverter::Output out = m_converter->convert(raw);
    // A small read may complete no output sample; the converter keeps the remainder for the next
    // call.
    if (!out.pcm.isEmpty())
        Q_EMIT chunk(out.pcm);
    for (const double level : out.levels)
        Q_EMIT amplitude(level);
}

void VoiceRecorder::onStateChanged()
{
    if (!m_source)
        return;
    // Only reports: the source stays open and `isRecording` stays true until `stop` or `cancel`.
    const QAudio::Error error = m_source->error();
    if (error == QAudio::IOError || error == QAudio::FatalError || error == QAudio::OpenError)
        Q_EMIT failed(u"audio input error %1"_s.arg(int(error)));
}

void VoiceRecorder::stop()
{
    if (!m_source)
        return;
    // The last read has to precede `release`, which drops both the device and the converter.
    readAvailable();
    // Released before `ended` is emitted, so a listener already sees `isRecording` as false and
    // may start again.
    release();
    Q_EMIT ended();
}

void VoiceRecorder::cancel()
{
    if (!m_source)
        return;
    release();
    Q_EMIT ended();
}

void VoiceRecorder::release()
{
    if (m_source) {
        // Disconnected before stopping, so the state change from `stop` does not come back to
        // `onStateChanged`.
        disconnect(m_source, nullptr, this, nullptr);
        m_source->stop();
        // Deletion is deferred because a `failed` listener may stop the recording while the source
        // is still emitting its state change.
        m_source->deleteLater();
    }
    if (m_device)
        disconnect(m_device, nullptr, this, nullptr);
    m_source = nullptr;
    m_device = nullptr;
    m_converter.reset();
}

} // namespace talvane
