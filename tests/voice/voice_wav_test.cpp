/*
 * Checks the function that puts a WAV header in front of 16-bit PCM and the one that reports what
 * a WAV contains. The writer is compared with known header bytes and fields, and its output is
 * also passed to the reader. The other reader tests assemble their input from small builders that
 * take the declared chunk size apart from the body, which makes cut-off and oversized chunks
 * possible. Values the reader cannot determine stay unset, and the tests tell that apart from
 * zero.
 */
#include "i18n/i18n.h"
#include "voice/voice_exception.h"
#include "voice/voice_wav.h"

#include "test_main.h"

#include <QtEndian>

using namespace Qt::StringLiterals;
using namespace talvane;

namespace {

// The buffer may start uninitialized because qToLittleEndian overwrites all four bytes. The result
// is the same on hosts of either byte order.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le16(quint16 value)
{
    QByteArray bytes(2, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The declared size is written as given, without comparing it to the body. No pad byte is added
// either, so a caller with an odd-sized body must supply it.
QByteArray chunk(const QByteArray &id, quint32 declared, const QByteArray &body)
{
    return id + le32(declared) + body;
}

// Yields the 16 bytes of a plain PCM format block. The block size is derived, for example 2
// channels * 16 bits / 8 = 4, while the byte rate is passed in so that a row can make it disagree
// with the other fields.
QByteArray fmtBody(quint16 format, quint16 channels, quint32 rate, quint32 byteRate, quint16 bits)
{
    return le16(format) + le16(channels) + le32(rate) + le32(byteRate)
           + le16(quint16(channels * bits / 8)) + le16(bits);
}

// The size field counts "WAVE" and the chunks but not the eight bytes before them, hence the added
// 4.
QByteArray riff(const QByteArray &chunks)
{
    return "RIFF" + le32(quint32(chunks.size() + 4)) + "WAVE" + chunks;
}

} // namespace

class VoiceWavTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // The header of one second of 16 kHz audio, byte for byte.
    void headerBytes()
    {
        // One second is 16000 samples of 2 bytes, so 32000 bytes follow the 44-byte header.
        const QByteArray wav = pcm16VoiceWav(QByteArray(32000, '\0'));
        QCOMPARE(wav.size(), 32044);
        // The size after "RIFF" is 0x7d24 = 32036, the file length less 8; the one after "data" is
        // 0x7d00 = 32000.
        QCOMPARE(wav.left(44).toHex(' '),
                 QByteArray("52 49 46 46 24 7d 00 00 57 41 56 45 66 6d 74 20 10 00 00 00 01 00 01 00 "
                            "80 3e 00 00 00 7d 00 00 02 00 10 00 64 61 74 61 00 7d 00 00"));
        QCOMPARE(wav.mid(44), QByteArray(32000, '\0'));
    }

    // Another rate changes the rate and byte-rate fields only; the PCM follows unchanged.
    void otherRate()
    {
        // Four samples: 0, 1, 32767 and -32768, covering both ends of the 16-bit range.
        const QByteArray pcm = QByteArray::fromHex("00000100ff7f0080");
        const QByteArray wav = pcm16VoiceWav(pcm, 24000);
        QCOMPARE(wav.size(), 52);
        // 36 header bytes after this field plus 8 bytes of PCM.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 4), 44u);
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 24), 24000u);
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 28), 48000u);
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 40), 8u);
        QCOMPARE(wav.mid(44), pcm);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << QByteArray() << u"i18n.no_audio_captured_check"_s;
        // Three bytes are one and a half 16-bit samples.
        QTest::newRow("half-sample") << QByteArray(3, 'x') << u"i18n.incomplete_audio_data_try_again"_s;
    }

    // Empty input and half samples never become a WAV file.
    void refused()
    {
        QFETCH(QByteArray, pcm);
        QFETCH(QString, key);
        try {
            (void)pcm16VoiceWav(pcm);
            QFAIL("no exception");
        } catch (const VoiceException &e) {
            QCOMPARE(e.message(), T(key));
        }
    }

    // Our own WAV reads back as a usable recording with all its fields.
    void diagnosticsOfOwnWav()
    {
        const auto d = voiceWavDiagnostics(pcm16VoiceWav(QByteArray(32000, '\1')));
        QCOMPARE(d.fileBytes, 32044);
        QVERIFY(d.riffWave);
        // The field itself holds 32036; the reader adds the 8 bytes it leaves out, so the value
        // can be compared with the file length.
        QCOMPARE(d.riffDeclaredBytes, 32044);
        QCOMPARE(d.formatCode, 1);
        QCOMPARE(d.sampleRateHz, 16000);
        QCOMPARE(d.channels, 1);
        QCOMPARE(d.bitsPerSample, 16);
        QCOMPARE(d.byteRate, 32000);
        QCOMPARE(d.dataDeclaredBytes, 32000);
        QCOMPARE(d.dataActualBytes, 32000);
        // Compared with false instead of negated: on an optional, the negation would test whether
        // a value is present.
        QCOMPARE(d.dataTruncated, false);
        QVERIFY(!d.truncatedChunk);
        QCOMPARE(d.chunks, (QStringList{u"fmt "_s, u"data"_s}));
        QCOMPARE(d.durationMs, 1000);
        QVERIFY(d.usableRecording());
    }

    void notRiffWave_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        // The length is passed because the literal contains zero bytes, where a C string would
        // end. It is one byte short of the 12 that "RIFF", the size and "WAVE" take up.
        QTest::newRow("11 bytes") << QByteArray("RIFF\0\0\0\0WAV", 11);
        QTest::newRow("RIFX") << ("RIFX" + le32(4) + "WAVE");
        QTest::newRow("AVI") << ("RIFF" + le32(4) + "AVI ");
    }

    // Anything that is not RIFF/WAVE reports its length and nothing else.
    void notRiffWave()
    {
        QFETCH(QByteArray, bytes);
        const auto d = voiceWavDiagnostics(bytes);
        QCOMPARE(d.fileBytes, bytes.size());
        QVERIFY(!d.riffWave);
        QVERIFY(!d.riffDeclaredBytes && !d.formatCode && !d.dataDeclaredBytes && !d.durationMs);
        QVERIFY(d.chunks.isEmpty());
        QVERIFY(!d.truncatedChunk);
        QVERIFY(!d.usableRecording());
    }

    void chunkWalk_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<qint64>("dataActual"); // -1: no data chunk
        QTest::addColumn<bool>("dataTruncated");
        QTest::addColumn<bool>("truncatedChunk");
        QTest::addColumn<qint64>("durationMs"); // -1: absent
        QTest::addColumn<bool>("usable");

        const QByteArray fmt = chunk("fmt ", 16, fmtBody(1, 1, 16000, 32000, 16));
        // The duration comes from the bytes present: 600 / 32000 s is 18.75 ms, rounded to 19. The
        // declared 1000 bytes would give 31.
        QTest::newRow("data cut short")
            << riff(fmt + chunk("data", 1000, QByteArray(600, 'a'))) << QStringList{u"fmt "_s, u"data"_s}
            << qint64(600) << true << true << qint64(19) << false;
        QTest::newRow("one second") << riff(fmt + chunk("data", 32000, QByteArray(32000, 'a')))
                                    << QStringList{u"fmt "_s, u"data"_s} << qint64(32000) << false
                                    << false << qint64(1000) << true;
        // A zero byte rate cannot be divided by, so the duration is absent, yet the recording
        // still counts as usable.
        QTest::newRow("byte rate 0")
            << riff(chunk("fmt ", 16, fmtBody(1, 1, 16000, 0, 16)) + chunk("data", 2, "ab"))
            << QStringList{u"fmt "_s, u"data"_s} << qint64(2) << false << false << qint64(-1) << true;
        // Here the duration is known and zero, unlike the absent one above, and the recording is
        // not usable.
        QTest::newRow("empty data") << riff(fmt + chunk("data", 0, {}))
                                    << QStringList{u"fmt "_s, u"data"_s} << qint64(0) << false << false
                                    << qint64(0) << false;
        // The literal is split because a, b and c are hex digits and would be taken into the \x01
        // escape. One unprintable byte turns the whole id into question marks.
        QTest::newRow("non-printable id") << riff(chunk("\x01"
                                                        "abc",
                                                        2, "xy")
                                                  + fmt + chunk("data", 2, "ab"))
                                          << QStringList{u"????"_s, u"fmt "_s, u"data"_s} << qint64(2)
                                          << false << false << qint64(0) << true;
        // The chunk declares 3 bytes but occupies 4. Without stepping over the pad byte, the walk
        // would read the next id one byte early.
        QTest::newRow("odd chunk padded")
            << riff(chunk("LIST", 3, QByteArray("abc\0", 4)) + fmt + chunk("data", 4, "abcd"))
            << QStringList{u"LIST"_s, u"fmt "_s, u"data"_s} << qint64(4) << false << false << qint64(0)
            << true;
        // A cut in any chunk sets the general flag; the data fields stay absent because no data
        // chunk was met.
        QTest::newRow("unknown chunk truncated")
            << riff(fmt + chunk("junk", 100, "abc")) << QStringList{u"fmt "_s, u"junk"_s} << qint64(-1)
            << false << true << qint64(-1) << false;
        QTest::newRow("no fmt") << riff(chunk("data", 4, "abcd")) << QStringList{u"data"_s} << qint64(4)
                                << false << false << qint64(-1) << true;
        // Seven bytes cannot hold the eight of a chunk id and size, so they are neither listed nor
        // reported as truncation.
        QTest::newRow("trailing 7 bytes ignored")
            << riff(fmt + chunk("data", 2, "ab") + "1234567") << QStringList{u"fmt "_s, u"data"_s}
            << qint64(2) << false << false << qint64(0) << true;
        // Declared sizes near 2^32 must not wrap around.
        QTest::newRow("huge declared size")
            << riff(fmt + chunk("data", 0xFFFFFFFFu, "abcd")) << QStringList{u"fmt "_s, u"data"_s}
            << qint64(4) << true << true << qint64(0) << false;
    }

    // The chunk walk: truncation, padding, unprintable ids and the duration.
    void chunkWalk()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, chunks);
        QFETCH(qint64, dataActual);
        QFETCH(bool, dataTruncated);
        QFETCH(bool, truncatedChunk);
        QFETCH(qint64, durationMs);
        QFETCH(bool, usable);

        const auto d = voiceWavDiagnostics(bytes);
        QVERIFY(d.riffWave);
        QCOMPARE(d.chunks, chunks);
        QCOMPARE(d.dataActualBytes.value_or(-1), dataActual);
        // An absent flag and a false one look alike here, so rows without a data chunk expect
        // false.
        QCOMPARE(d.dataTruncated.value_or(false), dataTruncated);
        QCOMPARE(d.truncatedChunk, truncatedChunk);
        QCOMPARE(d.durationMs.value_or(-1), durationMs);
        QCOMPARE(d.usableRecording(), usable);
    }

    // A later chunk of the same kind replaces the earlier values; a short "fmt " is skipped.
    void laterChunkWins()
    {
        const QByteArray bytes = riff(chunk("fmt ", 16, fmtBody(1, 2, 44100, 176400, 16))
                                      + chunk("fmt ", 12, QByteArray(12, '\0'))
                                      + chunk("fmt ", 16, fmtBody(3, 1, 8000, 32000, 32))
                                      + chunk("data", 2, "ab") + chunk("data", 6, "abcdef"));
        const auto d = voiceWavDiagnostics(bytes);
        QCOMPARE(d.formatCode, 3);
        QCOMPARE(d.channels, 1);
        QCOMPARE(d.sampleRateHz, 8000);
        QCOMPARE(d.byteRate, 32000);
        QCOMPARE(d.bitsPerSample, 32);
        // The size of the last data chunk alone, not the sum of 2 and 6.
        QCOMPARE(d.dataDeclaredBytes, 6);
        // The list keeps an entry for all five chunks, the short and the replaced ones included;
        // only the values are overwritten.
        QCOMPARE(d.chunks.size(), 5);
    }

    void durationRounding_data()
    {
        QTest::addColumn<quint32>("byteRate");
        QTest::addColumn<int>("dataBytes");
        QTest::addColumn<qint64>("durationMs");
        QTest::newRow("exact") << 32000u << 3200 << qint64(100);
        QTest::newRow("half up") << 4000u << 2 << qint64(1);    // 0.5 ms
        QTest::newRow("below half") << 4000u << 1 << qint64(0); // 0.25 ms
        QTest::newRow("just over") << 3u << 1 << qint64(333);   // 333.33 ms
        QTest::newRow("two thirds") << 3u << 2 << qint64(667);  // 666.67 ms
    }

    // Durations round to the nearest millisecond, halves away from zero.
    void durationRounding()
    {
        QFETCH(quint32, byteRate);
        QFETCH(int, dataBytes);
        QFETCH(qint64, durationMs);
        // The other format fields imply 32000 bytes per second, so "half up" passes only if the
        // byte-rate field is used: 2 * 1000 / 4000 = 0.5, rounded to 1. Odd data gets a pad byte
        // that its declared size leaves out.
        const QByteArray bytes = riff(chunk("fmt ", 16, fmtBody(1, 1, 16000, byteRate, 16))
                                      + chunk("data", quint32(dataBytes), QByteArray(dataBytes, 'a'))
                                      + (dataBytes % 2 ? QByteArray(1, '\0') : QByteArray()));
        QCOMPARE(voiceWavDiagnostics(bytes).durationMs, durationMs);
    }
};

TALVANE_TEST_GUILESS_MAIN(VoiceWavTest)
#include "voice_wav_test.moc"
