#pragma once

#include "voice/pcm_stream.h"

#include <memory>

namespace talvane {

/// The microphone as a PcmStream of 16 kHz mono 16-bit PCM, with its input
/// level for every 100 ms of audio. One microphone serves many recordings, one
/// at a time. GUI thread only.
///
/// The capture code and Qt Multimedia with the sound system's libraries live in
/// a module of their own ("libAppVoiceAudio.so" beside the App library), loaded
/// the first time a microphone is asked for, so that they cost nothing at start.
class Microphone : public PcmStream
{
    Q_OBJECT

public:
    using PcmStream::PcmStream;

    /// Starts capturing; chunks follow as the device delivers them. A running
    /// capture is cancelled first. Throws VoiceException
    /// "i18n.could_not_record_check_microphone" when there is no input device
    /// or it cannot be opened.
    virtual void start() = 0;
    /// Delivers what the device still holds, stops and ends the stream.
    virtual void stop() = 0;
    /// Stops without delivering the rest and ends the stream.
    virtual void cancel() = 0;

    [[nodiscard]] virtual bool isRecording() const = 0;

Q_SIGNALS:
    /// The peak input level of the last 100 ms, in dB relative to full scale.
    void amplitude(double dbfs);
};

/// Loads the audio module if needed and opens the microphone. Throws
/// VoiceException "i18n.could_not_record_check_microphone" when the module
/// cannot be loaded.
[[nodiscard]] std::unique_ptr<Microphone> openMicrophone();

/// Whether the system offers an audio input device at all (false when the
/// audio module cannot be loaded).
[[nodiscard]] bool hasMicrophone();

} // namespace talvane
