#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QList>

namespace talvane {

/// Turns what an input device delivers (samples in the machine's byte order,
/// in whatever format the device agreed to) into the recording format (16-bit
/// little-endian PCM, 16000 Hz, one channel), and measures the input level
/// once per 100 ms of converted audio.
///
/// Channels are averaged; a higher rate is reduced by averaging the input
/// samples that fall into each output sample's period (which also keeps
/// aliasing down), a lower rate is raised by linear interpolation. State
/// (partial frames, resampling phase, the level window) carries over between
/// calls, so chunks may be cut anywhere. Any thread, one instance per stream.
class VoiceInputConverter final
{
public:
    static constexpr int outputRate = 16000;
    /// Output samples per level measurement: 100 ms.
    static constexpr int levelWindow = outputRate / 10;
    /// The level reported for a window of pure silence.
    static constexpr double silenceDbfs = -160.0;

    struct Output
    {
        QByteArray pcm;
        /// One peak level in dB relative to full scale for every 100 ms
        /// window completed by this chunk, oldest first.
        QList<double> levels;
    };

    /// `input` must be valid (rate, channels and sample format known).
    explicit VoiceInputConverter(const QAudioFormat &input);

    /// The recording format itself.
    [[nodiscard]] static QAudioFormat recordingFormat();

    [[nodiscard]] Output convert(const QByteArray &deviceBytes);

    /// The peak level of a window: 20·log10(peak ÷ 32768), or `silenceDbfs`
    /// for a peak of 0.
    [[nodiscard]] static double peakToDbfs(int peak);

private:
    /// One sample of the input on the 16-bit scale (−32768 … 32768).
    [[nodiscard]] double sampleValue(const char *sample) const;
    void emitSample(double value, Output &out);

    QAudioFormat m_input;
    bool m_passThrough;
    QByteArray m_pendingFrame;
    // Downsampling: the running sum of input samples of the current output
    // period; upsampling: the previous input sample.
    double m_sum = 0;
    int m_count = 0;
    double m_previous = 0;
    bool m_havePrevious = false;
    // Position in units of 1/(input rate × output rate) of a second, kept as
    // an integer so the rate ratio never drifts.
    qint64 m_phase = 0;
    int m_windowPeak = 0;
    int m_windowSamples = 0;
};

} // namespace talvane
