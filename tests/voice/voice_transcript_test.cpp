/*
 * Checks that validateTranscript either returns a cleaned transcript or refuses it with a
 * VoiceException. Each row holds the expected text or the key of the expected message, and the
 * test follows whichever way the call ends. English is loaded first because messages are compared
 * after translation.
 */
#include "i18n/i18n.h"
#include "voice/voice_exception.h"
#include "voice/voice_transcript.h"

#include "test_main.h"

using namespace Qt::StringLiterals;
using namespace talvane;

class VoiceTranscriptTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { I18n::load(AppLanguage::en); }

    void validate_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("result"); // empty: refused with `error`
        QTest::addColumn<QString>("error");

        // 5000 of these take 10000 UTF-16 units, so a limit based on QString::size() would refuse
        // the longest accepted row.
        const QString emoji = u"😀"_s; // one code point, two UTF-16 units
        QTest::newRow("plain") << u"hello"_s << u"hello"_s << QString();
        QTest::newRow("controls removed") << u" a\u0007b\tc "_s << u"ab\tc"_s << QString();
        QTest::newRow("tabs and breaks kept") << u"a\tb\nc\r\nd"_s << u"a\tb\nc\r\nd"_s << QString();
        QTest::newRow("every removed control")
            << u"x"_s + QString(QChar(0)) + u"\u0001\u0008\u000b\u000c\u000e\u001f"_s + u"y"_s << u"xy"_s
            << QString();
        QTest::newRow("DEL kept") << u"a\u007fb"_s << u"a\u007fb"_s << QString();
        // The outer control characters shield the blanks, so trimming before removal would leave "
        // \n hi ".
        QTest::newRow("trimmed after removal") << u"\u0001 \n hi \u0002"_s << u"hi"_s << QString();
        QTest::newRow("only controls and blanks")
            << u" \u0001\t\n \u001f "_s << QString() << u"i18n.no_usable_speech_was_detected"_s;
        QTest::newRow("empty") << QString() << QString() << u"i18n.no_usable_speech_was_detected"_s;
        QTest::newRow("5000 code points") << emoji.repeated(5000) << emoji.repeated(5000) << QString();
        QTest::newRow("5001 code points")
            << emoji.repeated(5001) << QString() << u"i18n.transcript_too_long_record_shorter"_s;
        // The input has 5004 characters and passes because the limit applies to the 5000 left
        // after trimming.
        QTest::newRow("blanks around do not count")
            << u"  "_s + u"a"_s.repeated(5000) + u"  "_s << u"a"_s.repeated(5000) << QString();
    }

    // Transcripts lose control characters and blanks at the ends, and are bounded in code points.
    void validate()
    {
        QFETCH(QString, input);
        QFETCH(QString, result);
        QFETCH(QString, error);
        try {
            const QString cleaned = validateTranscript(input);
            // Reaching this line means nothing was thrown, so a row that names an error fails
            // here.
            QVERIFY2(error.isEmpty(), "accepted");
            QCOMPARE(cleaned, result);
        } catch (const VoiceException &e) {
            QCOMPARE(e.message(), T(error));
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(VoiceTranscriptTest)
#include "voice_transcript_test.moc"
