/*
 * Runs the calls of SystemVoice against a scripted platform side that lives in the same process.
 * Before each test a fresh messenger is installed as the host and a channel is opened on it. A
 * test then sets the answer, calls serve(), runs the operation to its end through await or
 * failureOf, and reads what reached the platform from the recorded calls. Tests that skip serve()
 * leave the channel without a handler, which stands for a platform that does not offer it.
 */
#include "core/binary_messenger.h"
#include "core/method_channel.h"
#include "core/ordered_map.h"
#include "i18n/i18n.h"
#include "voice/system_voice.h"
#include "voice/voice_exception.h"

#include "await_task.h"
#include "test_main.h"

using namespace Qt::StringLiterals;
using namespace talvane;
using namespace talvane::test;

/// Plays the phone host: serves "quenmoor/system_voice" on the host messenger
/// with a scripted answer and records the calls.
class SystemVoiceTest : public QObject
{
    Q_OBJECT

    BinaryMessenger *m_messenger = nullptr;
    MethodChannel *m_host = nullptr;
    QList<MethodCall> m_calls;
    MethodReply m_answer;

    // Kept out of init() so that a test can leave the channel unserved. The handler reads m_answer
    // at the time of the call, so one serve() gives the same answer to repeated calls, as
    // platformFailures() needs for its three operations.
    void serve()
    {
        m_host->setMethodCallHandler([this](MethodCall call) -> QCoro::Task<MethodReply> {
            m_calls.append(call);
            // A copy: QCoro 0.8 moves from an lvalue given to co_return.
            co_return MethodReply(m_answer);
        });
    }

private slots:
    void initTestCase() { I18n::load(AppLanguage::en); }

    void init()
    {
        m_messenger = new BinaryMessenger(this);
        BinaryMessenger::setHost(m_messenger);
        m_host = new MethodChannel(u"quenmoor/system_voice"_s, *m_messenger);
        m_calls.clear();
        m_answer = MethodReply::success();
    }

    // Undoes init() in a fixed order: the channel was built on a reference to the messenger and
    // goes first, then the host is unset so that it does not point at a deleted messenger.
    void cleanup()
    {
        delete m_host;
        BinaryMessenger::setHost(nullptr);
        delete m_messenger;
    }

    void speakArguments_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<OrderedMap>("arguments");
        QTest::newRow("with voice") << u"com.voice.ava"_s
                                    << OrderedMap{{u"text"_s, u"Hello"_s},
                                                  {u"locale"_s, u"en-US"_s},
                                                  {u"voiceIdentifier"_s, u"com.voice.ava"_s}};
        // With an empty identifier the expected map has no voiceIdentifier key at all, rather than
        // a key with an empty value.
        QTest::newRow("no voice") << QString()
                                  << OrderedMap{{u"text"_s, u"Hello"_s}, {u"locale"_s, u"en-US"_s}};
    }

    // "speak" sends the text and locale, and the voice only when one is chosen.
    void speakArguments()
    {
        QFETCH(QString, identifier);
        QFETCH(OrderedMap, arguments);
        serve();
        await(SystemVoice::speak(u"Hello"_s, u"en-US"_s, identifier));
        // Checked before the element access below, which would be out of range if no call had
        // arrived.
        QCOMPARE(m_calls.size(), 1);
        QCOMPARE(m_calls[0].method, u"speak"_s);
        // fromVariant yields an optional, so a payload that is not a map compares unequal here
        // instead of being read as an empty one.
        QCOMPARE(OrderedMap::fromVariant(m_calls[0].arguments), std::optional(arguments));
    }

    // "transcribe" sends the WAV bytes and locale, and cleans the recognised text.
    void transcribeCleans()
    {
        // The control character is dropped and the outer blanks are trimmed, but the blank between
        // the words stays: two blanks, hi, U+0001, blank, there, blank becomes "hi there".
        m_answer = MethodReply::success(u"  hi\u0001 there "_s);
        serve();
        QCOMPARE(await(SystemVoice::transcribe("RIFF....", u"zh-CN"_s)), u"hi there"_s);
        QCOMPARE(m_calls[0].method, u"transcribe"_s);
        const auto arguments = OrderedMap::fromVariant(m_calls[0].arguments);
        QVERIFY(arguments);
        // Comparing the key list also fixes the order, audio before locale, and rules out a third
        // key.
        QCOMPARE(arguments->keys(), (QStringList{u"audio"_s, u"locale"_s}));
        QCOMPARE(arguments->value(u"audio"_s), QVariant(QByteArray("RIFF....")));
        QCOMPARE(arguments->value(u"locale"_s), QVariant(u"zh-CN"_s));
    }

    void transcribeNothing_data()
    {
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<QString>("error");
        QTest::newRow("null") << QVariant() << u"i18n.no_usable_speech_was_detected"_s;
        // Once the control character is gone only blanks are left, so this counts as no speech,
        // just like a null result.
        QTest::newRow("controls only")
            << QVariant(u" \u0002 "_s) << u"i18n.no_usable_speech_was_detected"_s;
        // A number is not turned into the text "5"; a result of the wrong type gets the general
        // failure message instead of the no-speech one.
        QTest::newRow("not text") << QVariant(5) << u"i18n.system_voice_failed"_s;
    }

    // A recogniser that heard nothing usable fails like any empty transcript.
    void transcribeNothing()
    {
        QFETCH(QVariant, result);
        QFETCH(QString, error);
        m_answer = MethodReply::success(result);
        serve();
        const auto failure = failureOf<VoiceException>(SystemVoice::transcribe("RIFF", u"en-US"_s));
        // The optional is empty when no VoiceException came out, so it must be checked before the
        // message is read.
        QVERIFY(failure);
        QCOMPARE(failure->message(), T(error));
    }

    void platformFailures_data()
    {
        QTest::addColumn<MethodReply>("answer");
        QTest::addColumn<bool>("served");
        QTest::addColumn<QString>("error");
        QTest::newRow("permission") << MethodReply::error(u"speech_permission"_s, u"denied"_s) << true
                                    << u"i18n.system_speech_permission"_s;
        QTest::newRow("unavailable") << MethodReply::error(u"speech_unavailable"_s) << true
                                     << u"i18n.system_speech_unavailable"_s;
        QTest::newRow("other error")
            << MethodReply::error(u"engine_busy"_s) << true << u"i18n.system_voice_failed"_s;
        // An unknown method and an unserved channel are both expected to read as "unavailable",
        // the same as the platform's own speech_unavailable code.
        QTest::newRow("method unknown")
            << MethodReply::notImplemented() << true << u"i18n.system_speech_unavailable"_s;
        // The answer is a mere placeholder here: with served set to false no handler is installed
        // to return it.
        QTest::newRow("nobody serves")
            << MethodReply::success() << false << u"i18n.system_speech_unavailable"_s;
    }

    // Platform failures of speak, transcribe and prepareRecognition become voice failures.
    void platformFailures()
    {
        QFETCH(MethodReply, answer);
        QFETCH(bool, served);
        QFETCH(QString, error);
        m_answer = answer;
        if (served)
            serve();
        const auto speak = failureOf<VoiceException>(SystemVoice::speak(u"a"_s, u"en-US"_s));
        const auto transcribe = failureOf<VoiceException>(SystemVoice::transcribe("RIFF", u"en-US"_s));
        const auto prepare = failureOf<VoiceException>(SystemVoice::prepareRecognition(u"en-US"_s));
        // All three are checked before the first one is dereferenced; they are separate optionals
        // filled by separate calls.
        QVERIFY(speak && transcribe && prepare);
        QCOMPARE(speak->message(), T(error));
        QCOMPARE(transcribe->message(), T(error));
        QCOMPARE(prepare->message(), T(error));
    }

    // "prepareRecognition" sends the locale alone.
    void prepareArguments()
    {
        serve();
        await(SystemVoice::prepareRecognition(u"zh-TW"_s));
        QCOMPARE(m_calls[0].method, u"prepareRecognition"_s);
        // The whole map is compared, so an additional argument would fail the test as well.
        QCOMPARE(OrderedMap::fromVariant(m_calls[0].arguments),
                 std::optional(OrderedMap{{u"locale"_s, u"zh-TW"_s}}));
    }

    void stopNeverFails_data()
    {
        QTest::addColumn<MethodReply>("answer");
        QTest::addColumn<bool>("served");
        QTest::newRow("nobody serves") << MethodReply::success() << false;
        QTest::newRow("error") << MethodReply::error(u"speech_unavailable"_s) << true;
        QTest::newRow("success") << MethodReply::success() << true;
    }

    // "stop" completes whatever the platform answers, also on a host without the channel.
    void stopNeverFails()
    {
        QFETCH(MethodReply, answer);
        QFETCH(bool, served);
        m_answer = answer;
        if (served)
            serve();
        await(SystemVoice::stop());
        // Without a handler nothing is recorded, which is why the checks of the first call run
        // only when the channel is served.
        QCOMPARE(m_calls.size(), served ? 1 : 0);
        if (served) {
            QCOMPARE(m_calls[0].method, u"stop"_s);
            // stop carries a null argument, not an empty map.
            QVERIFY(m_calls[0].arguments.isNull());
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(SystemVoiceTest)
#include "system_voice_test.moc"
