/*
 * Drives ChatReadAloud against a loopback HTTP server and a fake player, so that no sound or
 * outside service is involved. A press goes from the reply's text to a speech request, then to an
 * audio file in the voice folder and on to the player. The tests follow that path through the
 * state, the message id, the recorded requests, the files on disk and the notices. Each test
 * function builds its own Speech, adjusts it before pressing, and awaits the presses it started
 * before its last checks.
 */
#include "chat/chat_read_aloud.h"

#include "core/chat_store.h"
#include "i18n/i18n.h"
#include "voice/voice_client.h"

#include "await_task.h"
#include "fake_audio_player.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"
#include "speech_service_fixture.h"
#include "test_main.h"

#include <QDir>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

// events_data() keeps this enum in a test column, and column values pass through Qt's meta-type
// system.
Q_DECLARE_METATYPE(talvane::SpeechPlaybackState)

namespace {

/// Read-aloud over a fresh store holding one speech service, never chosen
/// under "voice_tts_id", at a loopback fake that answers `audio` after
/// `delayMs`; the player is a fake.
class Speech
{
public:
    QTemporaryDir dir;
    // Refers to the instance returned by resetInstanceForTesting(); the fixture does not delete
    // it.
    ChatStore *store;
    FakeHttpServer server;
    QByteArray audio = "ID3 speech";
    int delayMs = 0;
    // Filled in through the factory, so it stays null until a player is made; nothingToRead()
    // relies on that.
    QPointer<FakeAudioPlayer> player;
    // Declared after the folder, the server and the player pointer, so it is destroyed before
    // them.
    std::unique_ptr<ChatReadAloud> reading;
    QStringList notices;

    explicit Speech(bool failToPlay = false)
    {
        store = &ChatStore::resetInstanceForTesting(dir.path(), std::make_unique<MemorySecretStore>());
        server.listen();
        // The handler reads `audio` and `delayMs` when a request arrives, so a test can still
        // change them after construction. It captures `this`, so the fixture has to stay where it
        // was built.
        server.setHandler([this](const RecordedRequest &) {
            FakeResponse answer = FakeResponse::text(200, audio, "audio/mpeg");
            answer.firstByteDelayMs = delayMs;
            return answer;
        });
        await(store->saveVoiceProvider(speechService(server.baseUrl()), u"sk-v"_s));
        reading = std::make_unique<ChatReadAloud>(*store, VoiceAudioFolder(dir.path() + u"/voice"_s));
        reading->setPlayerFactory(FakeAudioPlayer::factory(&player, failToPlay));
        reading->setAvailable(true);
        QObject::connect(reading.get(), &ChatReadAloud::notice, reading.get(),
                         [this](const QString &text) { notices.append(text); });
    }

    // Names without their folder. A voice folder that does not exist yet gives an empty list, so
    // this also works before the first press.
    [[nodiscard]] QStringList files() const
    {
        return QDir(dir.path() + u"/voice"_s).entryList(QDir::Files);
    }
};

} // namespace

class ChatReadAloudTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // A press reads the reply's readable text with the lone service, plays it from a file of its own,
    // and a second press stops it and deletes the file.
    void readAndStop()
    {
        Speech s;
        // A QCoro task starts at once and runs to its first suspension, so the loading state can
        // be checked before anything is awaited.
        QCoro::Task<> attempt = s.reading->press(u"**Hi** there"_s, 7);
        QCOMPARE(s.reading->state(), SpeechPlaybackState::loading);
        QCOMPARE(s.reading->messageId(), std::optional<qint64>(7));
        // While speech is being made, the control is disabled for the pressed message as well as
        // for others; once it plays, the pressed message's control works again so that it can
        // stop.
        QVERIFY(!s.reading->enabledFor(7));
        QVERIFY(!s.reading->enabledFor(8));
        await(std::move(attempt));

        QCOMPARE(s.reading->state(), SpeechPlaybackState::playing);
        QCOMPARE(s.reading->stateOf(7), SpeechPlaybackState::playing);
        QCOMPARE(s.reading->stateOf(8), SpeechPlaybackState::idle);
        QVERIFY(s.reading->enabledFor(7));
        QVERIFY(!s.reading->enabledFor(8));
        QCOMPARE(s.server.requests().size(), 1);
        QCOMPARE(s.server.requests().first().path(), u"/v1/audio/speech"_s);
        // The request carries the text without its Markdown marks: "**Hi** there" becomes "Hi
        // there".
        QVERIFY(s.server.requests().first().body.contains(R"("input":"Hi there")"));
        const QStringList files = s.files();
        QCOMPARE(files.size(), 1);
        QVERIFY(files.first().startsWith(u"reply_"_s) && files.first().endsWith(u".mp3"_s));
        QCOMPARE(s.player->played, QStringList{s.dir.path() + u"/voice/"_s + files.first()});

        await(s.reading->press(u"**Hi** there"_s, 7));
        QCOMPARE(s.reading->state(), SpeechPlaybackState::idle);
        QCOMPARE(s.reading->messageId(), std::nullopt);
        QCOMPARE(s.player->stops, 1);
        QCOMPARE(s.files(), QStringList());
        QCOMPARE(s.notices, QStringList());
    }

    // What each event does while speech is being made or played; an attempt overtaken by a stop
    // or by dispose changes nothing when its answer comes.
    void events_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<QString>("event");
        QTest::addColumn<SpeechPlaybackState>("after");
        using S = SpeechPlaybackState;
        // A press during loading neither cancels nor restarts: the first attempt goes on to play,
        // and the request count stays at one.
        QTest::newRow("loading, press again") << true << u"press"_s << S::playing;
        QTest::newRow("loading, other pressed") << true << u"other"_s << S::playing;
        QTest::newRow("loading, topic switch") << true << u"stop"_s << S::idle;
        QTest::newRow("loading, dispose") << true << u"dispose"_s << S::idle;
        QTest::newRow("playing, press again") << false << u"press"_s << S::idle;
        // Pressing another message does not take over: message 1 keeps playing and message 2 sends
        // no request.
        QTest::newRow("playing, other pressed") << false << u"other"_s << S::playing;
        QTest::newRow("playing, topic switch") << false << u"stop"_s << S::idle;
        QTest::newRow("playing, played to the end") << false << u"end"_s << S::idle;
        QTest::newRow("playing, dispose") << false << u"dispose"_s << S::idle;
    }
    void events()
    {
        QFETCH(bool, loading);
        QFETCH(QString, event);
        QFETCH(SpeechPlaybackState, after);
        Speech s;
        // The 300 ms delay holds the answer back long enough for the event to land while the
        // attempt is still loading.
        s.delayMs = loading ? 300 : 0;
        QCoro::Task<> first = s.reading->press(u"Hello"_s, 1);
        // When loading, wait until the request has reached the server, so that the event meets an
        // attempt in flight and the count of one below also holds for stop and dispose. Otherwise
        // finish the attempt, which leaves it playing.
        if (loading)
            QVERIFY(s.server.waitForRequests(1));
        else
            await(std::move(first));
        QCOMPARE(s.reading->state(),
                 loading ? SpeechPlaybackState::loading : SpeechPlaybackState::playing);

        if (event == u"press")
            await(s.reading->press(u"Hello"_s, 1));
        else if (event == u"other")
            await(s.reading->press(u"Other"_s, 2));
        else if (event == u"stop")
            s.reading->stop();
        else if (event == u"dispose")
            s.reading->dispose();
        else
            s.player->end();
        // Lets the delayed answer arrive before the checks; without this, a late change of state
        // or a leftover file would go unnoticed. When playing, `first` was already moved into
        // await() above and must not be awaited again.
        if (loading)
            await(std::move(first));

        QCOMPARE(s.reading->state(), after);
        QCOMPARE(s.reading->messageId(),
                 after == SpeechPlaybackState::idle ? std::nullopt : std::optional<qint64>(1));
        // The audio file exists just as long as it is being played: one file while playing, none
        // once idle.
        QCOMPARE(s.files().size(), after == SpeechPlaybackState::playing ? 1 : 0);
        QCOMPARE(s.server.requests().size(), 1);
        QCOMPARE(s.notices, QStringList());
    }

    // A failure returns to idle with one notice and leaves no file behind.
    void failures_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QByteArray>("audio");
        QTest::addColumn<bool>("playerFails");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("requests");
        QTest::newRow("no audio") << u"Hello"_s << QByteArray() << false
                                  << u"i18n.voice_service_returned_no_audio"_s << 1;
        // One code point over the limit. Each 'a' is a single UTF-16 unit and a single code point,
        // so the string's length equals the counted length. The refusal comes before any request,
        // hence 0.
        QTest::newRow("too long") << QString(VoiceClient::maxSpeechCodePoints + 1, u'a')
                                  << QByteArray("ID3") << false
                                  << u"i18n.message_too_long_choose_shorter"_s << 0;
        QTest::newRow("nothing readable")
            << u"  "_s << QByteArray("ID3") << false << u"i18n.no_text_to_read_aloud"_s << 0;
        // The service has answered by the time the player fails, so one request is expected and
        // the file already written has to be removed.
        QTest::newRow("player fails")
            << u"Hello"_s << QByteArray("ID3") << true << u"i18n.could_not_read_aloud_try"_s << 1;
    }
    void failures()
    {
        QFETCH(QString, content);
        QFETCH(QByteArray, audio);
        QFETCH(bool, playerFails);
        QFETCH(QString, notice);
        QFETCH(int, requests);
        // The player's failure is fixed in the constructor, where the factory is set; the audio
        // can follow because the handler reads it per request.
        Speech s(playerFails);
        s.audio = audio;
        await(s.reading->press(content, 3));
        QCOMPARE(s.reading->state(), SpeechPlaybackState::idle);
        QCOMPARE(s.reading->messageId(), std::nullopt);
        // Comparing the whole list also catches a second notice for the same failure.
        QCOMPARE(s.notices, QStringList{T(notice)});
        QCOMPARE(s.server.requests().size(), requests);
        QCOMPARE(s.files(), QStringList());
    }

    // Without a usable service nothing is asked and nothing is said: the control is not offered, or
    // the choice names no service.
    void nothingToRead_data()
    {
        QTest::addColumn<bool>("available");
        // No value leaves the setting unsaved, so the lone service would be used; an empty string
        // is saved as the choice of no service.
        QTest::addColumn<std::optional<QString>>("chosen");
        QTest::newRow("not offered") << false << std::optional<QString>();
        QTest::newRow("none chosen") << true << std::optional(QString());
        QTest::newRow("chosen one deleted") << true << std::optional(u"999"_s);
    }
    void nothingToRead()
    {
        QFETCH(bool, available);
        QFETCH(std::optional<QString>, chosen);
        Speech s;
        // Overrides the `true` set by the fixture, so the first row is stopped by availability
        // alone.
        s.reading->setAvailable(available);
        if (chosen)
            s.store->saveSetting(u"voice_tts_id"_s, *chosen);
        await(s.reading->press(u"Hello"_s, 1));
        QCOMPARE(s.reading->state(), SpeechPlaybackState::idle);
        QCOMPARE(s.reading->messageId(), std::nullopt);
        QCOMPARE(s.server.requests().size(), 0);
        QCOMPARE(s.notices, QStringList());
        // The factory was not even called: the press ended before a player was needed.
        QVERIFY(!s.player);
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatReadAloudTest)
#include "chat_read_aloud_test.moc"
