#include "voice/microphone.h"
#include "voice/voice_exception.h"

#include "test_main.h"

#include <QFile>
#include <QSignalSpy>

using namespace talvane;

namespace {

bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

class MicrophoneTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The sound system is loaded with the microphone, not with App.
    void audioModuleLoadsOnFirstUse()
    {
        QVERIFY(!mapped("libQt6Multimedia"));
        QVERIFY(!mapped("libAppVoiceAudio"));

        const std::unique_ptr<Microphone> microphone = openMicrophone();
        QVERIFY(microphone);
        QVERIFY(mapped("libAppVoiceAudio"));
        QVERIFY(mapped("libQt6Multimedia"));
        QVERIFY(!microphone->isRecording());
    }

    // Without an input device, starting fails with the user's message and
    // stopping or cancelling an idle microphone ends nothing.
    void idleMicrophone()
    {
        const std::unique_ptr<Microphone> microphone = openMicrophone();
        QSignalSpy ended(microphone.get(), &PcmStream::ended);
        microphone->cancel();
        microphone->stop();
        QCOMPARE(ended.count(), 0);
        if (hasMicrophone())
            QSKIP("this machine has an audio input device");
        QVERIFY_THROWS_EXCEPTION(VoiceException, microphone->start());
        QVERIFY(!microphone->isRecording());
    }
};

TALVANE_TEST_GUILESS_MAIN(MicrophoneTest)
#include "microphone_test.moc"
