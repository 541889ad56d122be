#pragma once

#include "voice/pcm_stream.h"
#include "voice/voice_input_converter.h"

#include <QAudioSource>
#include <QIODevice>
#include <QPointer>

#include <optional>

namespace talvane {

/// The microphone as a PcmStream of 16 kHz mono 16-bit PCM, with an amplitude
/// event for every 100 ms of audio. Asks the default input device for that
/// format and converts when the device offers only another one. One recorder
/// serves many recordings, one at a time. GUI thread only.
class VoiceRecorder final : public PcmStream
{
    Q_OBJECT

public:
    explicit VoiceRecorder(QObject *parent = nullptr);
    ~VoiceRecorder() override;

    /// Whether the system offers an input device at all.
    [[nodiscard]] static bool hasInputDevice();

    /// Starts capturing; chunks follow as the device delivers them. A running
    /// capture is cancelled first. Throws VoiceException
    /// "i18n.could_not_record_check_microphone" when there is no input device
    /// or it cannot be opened.
    void start();
    /// Delivers what the device still holds, stops and ends the stream.
    void stop();
    /// Stops without delivering the rest and ends the stream.
    void cancel();

    [[nodiscard]] bool isRecording() const { return m_source != nullptr; }

Q_SIGNALS:
    /// The peak input level of the last 100 ms, in dB relative to full scale.
    void amplitude(double dbfs);

private:
    void readAvailable();
    void onStateChanged();
    void release();

    QPointer<QAudioSource> m_source;
    QPointer<QIODevice> m_device;
    std::optional<VoiceInputConverter> m_converter;
};

} // namespace talvane
