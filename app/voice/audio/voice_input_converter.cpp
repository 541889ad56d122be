/*
 * Turns chunks of device audio into mono 16-bit little-endian samples at outputRate, plus one peak
 * level per levelWindow samples. Each frame is mixed to one value, resampled if the rates differ,
 * and passed to emitSample(). An unfinished frame, the resampling position and the level window
 * carry over between calls, so a converter serves a single stream whose chunks arrive in order.
 */
#include "voice/audio/voice_input_converter.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace talvane {

namespace {

// Devices deliver samples in the machine's own byte order.
template<typename T>
T nativeSample(const char *bytes)
{
    // Copied rather than cast, because the bytes may not be aligned for T.
    T value;
    memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

VoiceInputConverter::VoiceInputConverter(const QAudioFormat &input)
    : m_input(input), m_passThrough(input == recordingFormat())
{
    Q_ASSERT(input.isValid());
}

QAudioFormat VoiceInputConverter::recordingFormat()
{
    QAudioFormat format;
    format.setSampleRate(outputRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

double VoiceInputConverter::peakToDbfs(int peak)
{
    // The logarithm of 0 is undefined, so silence returns the floor directly. Half scale, 16384,
    // is about -6.02 dB.
    if (peak <= 0)
        return silenceDbfs;
    return std::max(silenceDbfs, 20.0 * std::log10(peak / 32768.0));
}

// Brings every format to the 16-bit scale: an 8-bit 128 becomes 0 and 255 becomes 32512.
double VoiceInputConverter::sampleValue(const char *sample) const
{
    switch (m_input.sampleFormat()) {
    case QAudioFormat::UInt8:
        return (double(static_cast<unsigned char>(*sample)) - 128.0) * 256.0;
    case QAudioFormat::Int16:
        return nativeSample<qint16>(sample);
    case QAudioFormat::Int32:
        return nativeSample<qint32>(sample) / 65536.0;
    case QAudioFormat::Float:
        return nativeSample<float>(sample) * 32768.0;
    case QAudioFormat::Unknown:
    case QAudioFormat::NSampleFormats:
        break;
    }
    qFatal("VoiceInputConverter: unknown sample format");
}

VoiceInputConverter::Output VoiceInputConverter::convert(const QByteArray &deviceBytes)
{
    Output out;
    const int frameBytes = m_input.bytesPerFrame();
    const int sampleBytes = m_input.bytesPerSample();
    const int channels = m_input.channelCount();
    const qint64 inRate = m_input.sampleRate();

    QByteArray bytes = m_pendingFrame + deviceBytes;
    // Only whole frames are converted. With 4-byte frames, 10 bytes give 8 to convert and 2 kept
    // for the next call.
    const qsizetype whole = bytes.size() - bytes.size() % frameBytes;
    m_pendingFrame = bytes.mid(whole);
    out.pcm.reserve(m_passThrough ? whole : whole / frameBytes * outputRate / inRate * 2 + 4);

    for (qsizetype offset = 0; offset < whole; offset += frameBytes) {
        const char *frame = bytes.constData() + offset;
        if (m_passThrough) {
            // Matching input still goes through emitSample(), which also measures the levels.
            emitSample(nativeSample<qint16>(frame), out);
            continue;
        }
        double mono = 0;
        for (int channel = 0; channel < channels; ++channel)
            mono += sampleValue(frame + channel * sampleBytes);
        const double value = mono / channels;

        if (inRate == outputRate) {
            emitSample(value, out);
        } else if (inRate > outputRate) {
            // Downsampling averages the frames that fall into each output sample. Keeping the
            // remainder in m_phase holds the ratio exact: at 5 input frames to 2 outputs, the
            // groups alternate between 3 and 2 frames.
            m_sum += value;
            ++m_count;
            m_phase += outputRate;
            if (m_phase >= inRate) {
                m_phase -= inRate;
                emitSample(m_sum / m_count, out);
                m_sum = 0;
                m_count = 0;
            }
        } else {
            // Interpolation needs two points, so the very first frame produces no output.
            if (!m_havePrevious) {
                m_previous = value;
                m_havePrevious = true;
                continue;
            }
            // Output samples lying between the previous input sample and
            // this one; m_phase is the offset from the previous one in
            // 1/outputRate of an input period.
            for (; m_phase < outputRate; m_phase += inRate)
                emitSample(m_previous + (value - m_previous) * double(m_phase) / outputRate, out);
            // Moves the offset so that it counts from this sample, the next round's previous one.
            // When the output rate is double, each round emits the previous value and the
            // midpoint, and the offset returns to 0.
            m_phase -= outputRate;
            m_previous = value;
        }
    }
    return out;
}

void VoiceInputConverter::emitSample(double value, Output &out)
{
    // Clamping prevents wrap-around: a float sample of 1.0 scales to 32768 and is stored as 32767.
    const auto sample = static_cast<qint16>(std::clamp(std::lround(value), -32768L, 32767L));
    char little[2];
    qToLittleEndian(sample, little);
    out.pcm.append(little, 2);

    // Widened to int first, since the magnitude of -32768 does not fit in 16 bits.
    m_windowPeak = std::max(m_windowPeak, std::abs(int(sample)));
    // A window may span several calls; its level is reported only once it is full.
    if (++m_windowSamples == levelWindow) {
        out.levels.append(peakToDbfs(m_windowPeak));
        m_windowPeak = 0;
        m_windowSamples = 0;
    }
}

} // namespace talvane
