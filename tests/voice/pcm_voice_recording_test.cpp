#include "i18n/i18n.h"
#include "voice/pcm_stream.h"
#include "voice/pcm_voice_recording.h"
#include "voice/voice_exception.h"
#include "voice/voice_wav.h"

#include "test_main.h"

#include <QTimer>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace talvane;

namespace {

/// Runs `finish()` to its end and answers the WAV or the failure's message.
struct FinishOutcome
{
    QByteArray wav;
    QString error;
};

QCoro::Task<> finishInto(PcmVoiceRecording *recording, FinishOutcome *outcome, bool *done)
{
    try {
        outcome->wav = co_await recording->finish();
    } catch (const VoiceException &e) {
        outcome->error = e.message();
    }
    *done = true;
}

FinishOutcome runFinish(PcmVoiceRecording &recording, const std::function<void()> &whileWaiting = {})
{
    FinishOutcome outcome;
    bool done = false;
    finishInto(&recording, &outcome, &done);
    if (whileWaiting)
        whileWaiting();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }();
    return outcome;
}

/// A stream that tells how many connections listen to it.
class ObservedStream final : public PcmStream
{
public:
    [[nodiscard]] int listeners() const
    {
        return receivers(SIGNAL(chunk(QByteArray))) + receivers(SIGNAL(failed(QString)))
               + receivers(SIGNAL(ended()));
    }
};

} // namespace

class PcmVoiceRecordingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { I18n::load(AppLanguage::en); }

    void collects_data()
    {
        QTest::addColumn<QList<int>>("chunkSizes");
        QTest::addColumn<QString>("error"); // empty: a WAV of all bytes
        QTest::newRow("one chunk") << QList<int>{3200} << QString();
        QTest::newRow("exactly 2 MiB") << QList<int>{1048576, 1048574, 2} << QString();
        QTest::newRow("one byte over")
            << QList<int>{1048576, 1048576, 1} << u"i18n.audio_capture_failed_try_again"_s;
        QTest::newRow("over, then more")
            << QList<int>{2097152, 2, 4} << u"i18n.audio_capture_failed_try_again"_s;
        QTest::newRow("no data") << QList<int>{} << u"i18n.no_audio_captured_check"_s;
        QTest::newRow("half a sample") << QList<int>{3} << u"i18n.incomplete_audio_data_try_again"_s;
    }

    // A recording is kept whole up to 2 MiB and lost entirely beyond it.
    void collects()
    {
        QFETCH(QList<int>, chunkSizes);
        QFETCH(QString, error);

        PcmStream stream;
        PcmVoiceRecording recording(&stream);
        QByteArray all;
        char fill = 'a';
        for (const int size : chunkSizes) {
            const QByteArray chunk(size, fill++);
            all += chunk;
            Q_EMIT stream.chunk(chunk);
        }
        Q_EMIT stream.ended();

        const FinishOutcome outcome = runFinish(recording);
        if (error.isEmpty()) {
            QCOMPARE(outcome.error, QString());
            QCOMPARE(outcome.wav.size(), all.size() + 44);
            QCOMPARE(outcome.wav, pcm16VoiceWav(all, 16000));
        } else {
            QCOMPARE(outcome.error, T(error));
        }
        QVERIFY(recording.failed());
        QCOMPARE(recording.bufferedBytes(), 0);
    }

    // An error of the stream fails the recording without ending it.
    void streamError()
    {
        PcmStream stream;
        PcmVoiceRecording recording(&stream);
        Q_EMIT stream.chunk(QByteArray(100, 'a'));
        Q_EMIT stream.failed(u"device gone"_s);
        Q_EMIT stream.chunk(QByteArray(100, 'b'));
        QVERIFY(recording.failed());
        const FinishOutcome outcome = runFinish(recording, [&] { Q_EMIT stream.ended(); });
        QCOMPARE(outcome.error, T(u"i18n.audio_capture_failed_try_again"_s));
    }

    // A stream that never ends fails after the finish time-out.
    void neverEnds()
    {
        PcmStream stream;
        PcmVoiceRecording recording(&stream, 50ms);
        Q_EMIT stream.chunk(QByteArray(100, 'a'));
        const FinishOutcome outcome = runFinish(recording);
        QCOMPARE(outcome.error, T(u"i18n.recording_did_not_finish_try"_s));
        QCOMPARE(recording.bufferedBytes(), 0);
    }

    // The stream may end while finish waits; what arrived before the end is in the WAV.
    void endsWhileWaiting()
    {
        PcmStream stream;
        PcmVoiceRecording recording(&stream);
        const FinishOutcome outcome = runFinish(recording, [&] {
            Q_EMIT stream.chunk(QByteArray(10, 'a'));
            Q_EMIT stream.ended();
        });
        QCOMPARE(outcome.wav, pcm16VoiceWav(QByteArray(10, 'a')));
    }

    // Discarding while finish waits ends the wait at once with a capture failure.
    void discardWhileWaiting()
    {
        PcmStream stream;
        PcmVoiceRecording recording(&stream, 1h);
        Q_EMIT stream.chunk(QByteArray(10, 'a'));
        const FinishOutcome outcome = runFinish(recording, [&] { recording.discard(); });
        QCOMPARE(outcome.error, T(u"i18n.audio_capture_failed_try_again"_s));
    }

    // Discard stops listening, may be repeated, and later stream events change nothing.
    void discardUnsubscribes()
    {
        ObservedStream stream;
        QCOMPARE(stream.listeners(), 0);
        PcmVoiceRecording recording(&stream);
        QCOMPARE(stream.listeners(), 3);
        QSignalSpy completed(&recording, &PcmVoiceRecording::completed);
        Q_EMIT stream.chunk(QByteArray(10, 'a'));
        recording.discard();
        recording.discard();
        QCOMPARE(completed.count(), 1);
        Q_EMIT stream.chunk(QByteArray(10, 'a'));
        Q_EMIT stream.ended();
        QCOMPARE(recording.bufferedBytes(), 0);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(stream.listeners(), 0);
    }
};

TALVANE_TEST_GUILESS_MAIN(PcmVoiceRecordingTest)
#include "pcm_voice_recording_test.moc"
