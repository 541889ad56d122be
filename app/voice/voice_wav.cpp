/*
 * Wraps 16-bit mono PCM in a WAV header, and walks the chunks of existing WAV bytes to report
 * their format, duration and truncation. The walk does not throw on malformed input; it records
 * what it finds, and `usableRecording` draws the verdict.
 */
#include "voice/voice_wav.h"

#include "i18n/i18n.h"
#include "voice/voice_exception.h"

#include <QtEndian>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

constexpr qsizetype headerBytes = 44;

// The readers check no bounds, so callers must make sure that the bytes at the offset exist.
quint32 u32At(const QByteArray &bytes, qint64 offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

quint16 u16At(const QByteArray &bytes, qint64 offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

QString chunkIdentifier(const QByteArray &bytes, qint64 offset)
{
    QString id;
    for (qint64 i = offset; i < offset + 4; ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        if (byte < 0x20 || byte > 0x7E)
            return u"????"_s;
        id.append(QChar(byte));
    }
    return id;
}

} // namespace

bool VoiceWavDiagnostics::usableRecording() const
{
    // A file without a data chunk fails here because its missing size counts as 0.
    return riffWave && dataActualBytes.value_or(0) > 0 && !dataTruncated.value_or(false)
           && !truncatedChunk;
}

QByteArray pcm16VoiceWav(const QByteArray &pcm, quint32 sampleRate)
{
    if (pcm.isEmpty())
        throw VoiceException(T(u"i18n.no_audio_captured_check"_s));
    if (pcm.size() % 2 != 0)
        throw VoiceException(T(u"i18n.incomplete_audio_data_try_again"_s));

    const auto dataBytes = static_cast<quint32>(pcm.size());
    QByteArray wav(headerBytes + pcm.size(), Qt::Uninitialized);
    char *out = wav.data();
    const auto put32 = [out](qsizetype offset, quint32 value) { qToLittleEndian(value, out + offset); };
    const auto put16 = [out](qsizetype offset, quint16 value) { qToLittleEndian(value, out + offset); };
    const auto putText = [out](qsizetype offset, const char *text) { memcpy(out + offset, text, 4); };

    putText(0, "RIFF");
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36: for 3200 bytes of PCM
    // this field is 3236 and the data size 3200.
    put32(4, dataBytes + 36);
    putText(8, "WAVE");
    putText(12, "fmt ");
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, sampleRate);
    // Bytes per second, with 2 bytes per mono sample: 24000 Hz gives 48000.
    put32(28, sampleRate * 2);
    put16(32, 2);
    put16(34, 16);
    putText(36, "data");
    put32(40, dataBytes);
    memcpy(out + headerBytes, pcm.constData(), pcm.size());
    return wav;
}

VoiceWavDiagnostics voiceWavDiagnostics(const QByteArray &bytes)
{
    VoiceWavDiagnostics result;
    const qint64 size = bytes.size();
    result.fileBytes = size;
    if (size < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return result;

    result.riffWave = true;
    // The 8 bytes added make the value comparable with `fileBytes`.
    result.riffDeclaredBytes = qint64(u32At(bytes, 4)) + 8;

    qint64 offset = 12;
    while (size - offset >= 8) {
        const QString id = chunkIdentifier(bytes, offset);
        const qint64 declared = u32At(bytes, offset + 4);
        const qint64 bodyStart = offset + 8;
        const qint64 present = size - bodyStart;
        result.chunks.append(id);

        // 24 is the 8 byte chunk header plus the 16 bytes of fields read below.
        if (id == u"fmt " && declared >= 16 && size - offset >= 24) {
            result.formatCode = u16At(bytes, offset + 8);
            result.channels = u16At(bytes, offset + 10);
            result.sampleRateHz = u32At(bytes, offset + 12);
            result.byteRate = u32At(bytes, offset + 16);
            result.bitsPerSample = u16At(bytes, offset + 22);
        } else if (id == u"data") {
            // With several data chunks, the last one counts.
            result.dataDeclaredBytes = declared;
            result.dataActualBytes = std::min(declared, present);
            result.dataTruncated = present < declared;
        }

        // Without the full body there is no next chunk to find, so the walk ends.
        if (declared > present) {
            result.truncatedChunk = true;
            break;
        }
        // Chunks are padded to an even length: one declaring 5 bytes takes 8 + 5 + 1 = 14.
        offset = bodyStart + declared + (declared % 2);
    }

    if (result.dataActualBytes && result.byteRate && *result.byteRate > 0) {
        // Integer rounding, halves away from zero (all values are non-negative).
        const qint64 scaled = *result.dataActualBytes * 1000;
        // With 3216 bytes at 32000 per second, 100.5 ms becomes (6432000 + 32000) / 64000 = 101.
        result.durationMs = (scaled * 2 + *result.byteRate) / (*result.byteRate * 2);
    }
    return result;
}

} // namespace talvane
