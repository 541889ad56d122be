#pragma once

#include "voice/audio/voice_input_converter.h"
#include "voice/microphone.h"

#include <QAudioSource>
#include <QIODevice>
#include <QPointer>

#include <optional>

namespace talvane {

/// The default input device as a Microphone. Asks the device for the
/// recording format and converts when it offers only another one.
class VoiceRecorder final : public Microphone
{
    Q_OBJECT

public:
    explicit VoiceRecorder(QObject *parent = nullptr);
    ~VoiceRecorder() override;

    /// Whether the system offers an input device at all.
    [[nodiscard]] static bool hasInputDevice();

    void start() override;
    void stop() override;
    void cancel() override;
    [[nodiscard]] bool isRecording() const override { return m_source != nullptr; }

private:
    void readAvailable();
    void onStateChanged();
    void release();

    QPointer<QAudioSource> m_source;
    QPointer<QIODevice> m_device;
    std::optional<VoiceInputConverter> m_converter;
};

} // namespace talvane
