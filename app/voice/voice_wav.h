#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace talvane {

/// What a walk over the chunks of a RIFF/WAVE file found. Every size is 64-bit
/// so that declared 32-bit sizes plus offsets cannot overflow.
struct VoiceWavDiagnostics
{
    qint64 fileBytes = 0;
    /// At least 12 bytes with "RIFF" at 0 and "WAVE" at 8. When false, no
    /// other field below is set.
    bool riffWave = false;
    /// The 32-bit size at offset 4, plus 8.
    std::optional<qint64> riffDeclaredBytes;

    /// From the last "fmt " chunk that is at least 16 bytes long and present.
    std::optional<int> formatCode;
    std::optional<qint64> sampleRateHz;
    std::optional<int> channels;
    std::optional<int> bitsPerSample;
    std::optional<qint64> byteRate;

    /// From the last "data" chunk: its declared size, the bytes really present
    /// and whether fewer are present than declared.
    std::optional<qint64> dataDeclaredBytes;
    std::optional<qint64> dataActualBytes;
    std::optional<bool> dataTruncated;

    /// A chunk's declared size runs past the end of the input (the walk
    /// stopped there).
    bool truncatedChunk = false;
    /// Chunk identifiers in file order; one that is not four printable ASCII
    /// characters is listed as "????". Empty unless `riffWave`.
    QStringList chunks;
    /// dataActualBytes × 1000 ÷ byteRate, rounded half away from zero; set only
    /// when both are known and the byte rate is above 0.
    std::optional<qint64> durationMs;

    /// RIFF/WAVE with audio bytes present, nothing truncated: a recording that
    /// is worth sending to a speech service.
    [[nodiscard]] bool usableRecording() const;
};

/// Wraps 16-bit mono little-endian PCM in a 44-byte RIFF/WAVE header
/// (linear PCM, one channel, 16 bits, `sampleRate` Hz). Built in one allocation.
/// Throws VoiceException "i18n.no_audio_captured_check" for empty input and
/// "i18n.incomplete_audio_data_try_again" for an odd byte count.
[[nodiscard]] QByteArray pcm16VoiceWav(const QByteArray &pcm, quint32 sampleRate = 16000);

/// Walks the chunks of `bytes` and reports what it finds. Never throws.
[[nodiscard]] VoiceWavDiagnostics voiceWavDiagnostics(const QByteArray &bytes);

} // namespace talvane
