#include "core/errors.h"
#include "voice/audio_player.h"
#include "voice/voice_wav.h"

#include "await_task.h"
#include "test_main.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

bool mapped(const char *library)
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

/// A fifth of a second of silence at 16 kHz.
QByteArray shortWav()
{
    return pcm16VoiceWav(QByteArray(16000 * 2 / 5, '\0'));
}

} // namespace

// Plays through the media back end's null output where the machine has no sound card.
class AudioPlayerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The sound system is loaded with the first player, not with App.
    void audioModuleLoadsOnFirstUse()
    {
        QVERIFY(!mapped("libQt6Multimedia"));
        const std::unique_ptr<AudioPlayer> player = openAudioPlayer();
        QVERIFY(player);
        QVERIFY(mapped("libAppVoiceAudio"));
        QVERIFY(mapped("libQt6Multimedia"));
    }

    // A WAV file starts, then plays to its end once.
    void playsToTheEnd()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, u"reply_1.wav"_s, shortWav());
        const std::unique_ptr<AudioPlayer> player = openAudioPlayer();
        QSignalSpy finished(player.get(), &AudioPlayer::finished);
        await(player->play(path));
        QVERIFY(finished.wait(5000));
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
    }

    // A stopped file does not report an end; a file that is not audio fails to start.
    void stopAndRefusal()
    {
        QTemporaryDir dir;
        const std::unique_ptr<AudioPlayer> player = openAudioPlayer();
        QSignalSpy finished(player.get(), &AudioPlayer::finished);
        await(
            player->play(writeFile(dir, u"reply_2.wav"_s, pcm16VoiceWav(QByteArray(16000 * 2, '\0')))));
        player->stop();
        QTest::qWait(1300);
        QCOMPARE(finished.count(), 0);

        const QString junk = writeFile(dir, u"reply_3.mp3"_s, QByteArray(4096, 'x'));
        QVERIFY(failureOf<Error>(player->play(junk)));
        QCOMPARE(finished.count(), 0);
    }
};

TALVANE_TEST_GUILESS_MAIN(AudioPlayerTest)
#include "audio_player_test.moc"
