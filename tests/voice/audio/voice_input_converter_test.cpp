/*
 * Feeds hand-built device audio to VoiceInputConverter and compares the results with values worked
 * out by hand: 16 kHz mono 16-bit PCM and a series of peak levels. Small helpers turn lists of
 * samples into raw bytes and the output back into samples. The converter carries state from one
 * convert call to the next, so each test run builds its own, and several cut the input at odd byte
 * offsets to show that chunk borders leave no trace in the output.
 */
#include "voice/audio/voice_input_converter.h"

#include "test_main.h"

#include <QtEndian>

#include <cmath>

using namespace talvane;

namespace {

QAudioFormat format(int rate, int channels, QAudioFormat::SampleFormat sampleFormat)
{
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleFormat(sampleFormat);
    return f;
}

// Packs the samples as little-endian pairs of bytes whatever the host's byte order. The buffer may
// start uninitialized because the loop writes each of its bytes.
QByteArray int16s(const QList<qint16> &samples)
{
    QByteArray bytes(samples.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < samples.size(); ++i)
        qToLittleEndian(samples[i], bytes.data() + 2 * i);
    return bytes;
}

// Reverses int16s. The bound i + 1 < size means a lone trailing byte is dropped rather than read
// past the end.
QList<qint16> samplesOf(const QByteArray &pcm)
{
    QList<qint16> samples;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        samples.append(qFromLittleEndian<qint16>(pcm.constData() + i));
    return samples;
}

// Copies each float with memcpy, so the bytes keep the host's own order, unlike int16s.
QByteArray floats(const QList<float> &samples)
{
    QByteArray bytes(samples.size() * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < samples.size(); ++i)
        memcpy(bytes.data() + 4 * i, &samples[i], 4);
    return bytes;
}

} // namespace

class VoiceInputConverterTest : public QObject
{
    Q_OBJECT

private slots:
    // The recording format itself passes through byte for byte, however it is cut.
    void passThrough()
    {
        VoiceInputConverter converter(VoiceInputConverter::recordingFormat());
        const QByteArray pcm = int16s({1, -1, 32767, -32768, 1234});
        QByteArray out;
        // The cuts at bytes 3 and 7 fall inside the second and fourth samples. The converter has
        // to hold the odd byte until the next call, so only the joined output is compared.
        out += converter.convert(pcm.left(3)).pcm;
        out += converter.convert(pcm.mid(3, 4)).pcm;
        out += converter.convert(pcm.mid(7)).pcm;
        QCOMPARE(out, pcm);
    }

    void sampleCounts_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("inputFrames");
        QTest::addColumn<int>("outputSamples");
        QTest::newRow("48 kHz stereo, 1 s") << 48000 << 2 << 48000 << 16000;
        QTest::newRow("44.1 kHz mono, 1 s") << 44100 << 1 << 44100 << 16000;
        QTest::newRow("16 kHz stereo") << 16000 << 2 << 1600 << 1600;
        // Doubling the rate needs a following neighbour to interpolate towards, so the last input
        // sample yields nothing yet: 2 * (8000 - 1) = 15998.
        QTest::newRow("8 kHz mono, 1 s") << 8000 << 1 << 8000 << 15998;
        QTest::newRow("22.05 kHz, 0.1 s") << 22050 << 1 << 2205 << 1600;
    }

    // Any device rate becomes 16000 samples per second, also across odd chunk cuts.
    void sampleCounts()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, inputFrames);
        QFETCH(int, outputSamples);
        VoiceInputConverter converter(format(rate, channels, QAudioFormat::Int16));
        const QByteArray input(inputFrames * channels * 2, '\0');
        qsizetype total = 0;
        // 1001 is odd, so chunks split 16-bit samples and, in stereo, whole frames.
        for (qsizetype offset = 0; offset < input.size(); offset += 1001)
            total += converter.convert(input.mid(offset, 1001)).pcm.size();
        // The total counts bytes, hence two per expected sample.
        QCOMPARE(total, qsizetype(outputSamples) * 2);
    }

    void sampleFormats_data()
    {
        QTest::addColumn<QAudioFormat>("inputFormat");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QList<qint16>>("expected");
        // Channels are averaged before scaling by 32768: (1.0 + 0.0) / 2 = 0.5 gives 16384.
        QTest::newRow("float stereo averaged")
            << format(16000, 2, QAudioFormat::Float) << floats({0.5f, -0.5f, 1.0f, 0.0f, -1.0f, -1.0f})
            << QList<qint16>{0, 16384, -32768};
        QTest::newRow("float clipped") << format(16000, 1, QAudioFormat::Float) << floats({2.0f, -2.0f})
                                       << QList<qint16>{32767, -32768};
        // Unsigned bytes are centred on 128 and scaled by 256: 0xff gives (255 - 128) * 256 =
        // 32512.
        QTest::newRow("uint8") << format(16000, 1, QAudioFormat::UInt8) << QByteArray::fromHex("80ff00")
                               << QList<qint16>{0, 32512, -32768};
        // The first four bytes are 0x40000000 in little-endian order; its upper 16 bits are
        // 0x4000, or 16384.
        QTest::newRow("int32") << format(16000, 1, QAudioFormat::Int32)
                               << QByteArray::fromHex("00000040"
                                                      "00000000")
                               << QList<qint16>{16384, 0};
        QTest::newRow("int16 stereo") << format(16000, 2, QAudioFormat::Int16)
                                      << int16s({1000, 3000, -100, -300}) << QList<qint16>{2000, -200};
    }

    // Every sample format and channel count becomes signed 16-bit mono.
    void sampleFormats()
    {
        QFETCH(QAudioFormat, inputFormat);
        QFETCH(QByteArray, input);
        QFETCH(QList<qint16>, expected);
        VoiceInputConverter converter(inputFormat);
        const QList<qint16> got = samplesOf(converter.convert(input).pcm);
        QCOMPARE(got, expected);
    }

    // Downsampling averages each output period: a 48 kHz square wave at the
    // period boundary gives steady values, and a constant stays constant.
    void downsampleAverages()
    {
        VoiceInputConverter converter(format(48000, 1, QAudioFormat::Int16));
        // Three input samples make one output sample at 48 kHz: (300 + 600 + 900) / 3 = 600.
        const QList<qint16> out = samplesOf(
            converter.convert(int16s({300, 600, 900, -300, -600, -900})).pcm);
        QCOMPARE(out, (QList<qint16>{600, -600}));
    }

    // Upsampling interpolates between neighbours.
    void upsampleInterpolates()
    {
        VoiceInputConverter converter(format(8000, 1, QAudioFormat::Int16));
        const QList<qint16> out = samplesOf(converter.convert(int16s({0, 1000, 3000})).pcm);
        // 500 and 2000 are the midpoints of 0 and 1000, and of 1000 and 3000. The final 3000 is
        // held back until a later sample arrives.
        QCOMPARE(out, (QList<qint16>{0, 500, 1000, 2000}));
    }

    void levels_data()
    {
        QTest::addColumn<int>("peak");
        QTest::addColumn<double>("dbfs");
        // The peak is an int because the magnitude of -32768 does not fit in qint16.
        QTest::newRow("full scale") << 32768 << 0.0;
        QTest::newRow("half") << 16384 << -6.0206;
        QTest::newRow("tenth") << 3277 << -19.9995;
        QTest::newRow("one") << 1 << -90.3090;
        // Zero has no finite logarithm, so silence is reported as a fixed floor.
        QTest::newRow("silence") << 0 << -160.0;
    }

    // A window's level is its peak in dB relative to full scale.
    void levels()
    {
        QFETCH(int, peak);
        QFETCH(double, dbfs);
        QVERIFY(std::abs(VoiceInputConverter::peakToDbfs(peak) - dbfs) < 0.0001);
    }

    // One level per 100 ms of converted audio (1600 samples at 16 kHz),
    // whatever the device rate and however the chunks fall.
    void levelEvents()
    {
        VoiceInputConverter converter(format(48000, 1, QAudioFormat::Int16));
        // 250 ms of 48 kHz input: a loud first window, a quiet second, silence after.
        QList<qint16> input(12000, 0);
        for (int i = 0; i < 4800; ++i)
            input[i] = 16384;
        // Negative samples show that the level follows the magnitude, not the signed maximum.
        for (int i = 4800; i < 9600; ++i)
            input[i] = -328;
        QList<double> levels;
        const QByteArray bytes = int16s(input);
        for (qsizetype offset = 0; offset < bytes.size(); offset += 777)
            levels += converter.convert(bytes.mid(offset, 777)).levels;
        // 12000 input samples become 4000 output samples: two full windows of 1600, with 800 left
        // over.
        QCOMPARE(levels.size(), 2);
        QVERIFY(std::abs(levels[0] - (-6.0206)) < 0.001);
        QVERIFY(std::abs(levels[1] - 20 * std::log10(328 / 32768.0)) < 0.001);
        // The remaining 50 ms complete the third window only with more audio.
        levels += converter.convert(QByteArray(4800 * 2, '\0')).levels;
        // The added 4800 samples become 1600, making 2400 with the 800 pending: one window
        // completes and 800 wait again.
        QCOMPARE(levels.size(), 3);
        QCOMPARE(levels[2], VoiceInputConverter::silenceDbfs);
    }
};

TALVANE_TEST_GUILESS_MAIN(VoiceInputConverterTest)
#include "voice_input_converter_test.moc"
