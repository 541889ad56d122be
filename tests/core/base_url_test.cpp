/*
 * Checks validateBaseUrl against two tables of addresses: those it takes must come back in the
 * expected form, those it refuses must throw a FormatError. Each slot ending in _data fills the
 * rows, and Qt Test then runs the slot of the same name once per row. A refusal is judged by its
 * text, so a row also fixes which of the three messages an address gets.
 */
#include "core/base_url.h"

#include "core/errors.h"
#include "i18n/i18n.h"
#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

class BaseUrlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any row, so that T(key) in refused() has the English texts to look up.
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Accepted addresses come back trimmed, without trailing slashes, otherwise as typed.
    void accepted_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks and three slashes")
            << u"  https://api.example.com/v1/// "_s << u"https://api.example.com/v1"_s;
        QTest::newRow("no path") << u"https://api.example.com"_s << u"https://api.example.com"_s;
        // QString comparison is case-sensitive, so lower-casing the scheme or host would fail this
        // row.
        QTest::newRow("upper-case scheme kept")
            << u"HTTPS://Api.Example.com/V1"_s << u"HTTPS://Api.Example.com/V1"_s;
        QTest::newRow("any port") << u"https://h.example:8443/v1/"_s << u"https://h.example:8443/v1"_s;
        QTest::newRow("http localhost with port")
            << u"http://localhost:11434/v1"_s << u"http://localhost:11434/v1"_s;
        QTest::newRow("http 127.0.0.1") << u"http://127.0.0.1:8080"_s << u"http://127.0.0.1:8080"_s;
        QTest::newRow("http ::1") << u"http://[::1]:8080/v1"_s << u"http://[::1]:8080/v1"_s;
        QTest::newRow("http LOCALHOST") << u"HTTP://LOCALHOST/v1"_s << u"HTTP://LOCALHOST/v1"_s;
        QTest::newRow("trailing tab trimmed")
            << u"https://h.example/v1\t"_s << u"https://h.example/v1"_s;
    }
    void accepted()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(validateBaseUrl(input), expected);
    }

    // Each refusal carries the localised text of its own key.
    void refused_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("key");
        const QString invalid = u"i18n.enter_a_valid_api_base"_s;
        const QString https = u"i18n.the_api_url_must_use"_s;
        const QString control = u"i18n.api_base_control_characters"_s;
        QTest::newRow("empty") << QString() << invalid;
        QTest::newRow("no host") << u"https:///v1"_s << invalid;
        QTest::newRow("no scheme") << u"api.example.com/v1"_s << invalid;
        QTest::newRow("empty query") << u"https://h.example/v1?"_s << invalid;
        QTest::newRow("query") << u"https://h.example/v1?a=1"_s << invalid;
        QTest::newRow("fragment") << u"https://h.example/v1#x"_s << invalid;
        QTest::newRow("user and password") << u"https://u:p@h.example/v1"_s << invalid;
        QTest::newRow("empty user info") << u"https://@h.example/v1"_s << invalid;
        QTest::newRow("space in host") << u"https://h example/v1"_s << invalid;
        QTest::newRow("http private address") << u"http://192.168.1.5/v1"_s << https;
        QTest::newRow("http emulator alias") << u"http://10.0.2.2:8080/v1"_s << https;
        QTest::newRow("http public host") << u"http://api.example.com/v1"_s << https;
        QTest::newRow("http loopback look-alike") << u"http://localhost.example.com/v1"_s << https;
        QTest::newRow("ftp") << u"ftp://h.example"_s << https;
        // Control characters have a message of their own. The tab in accepted_data passes because
        // it stands at the end and is trimmed; these stand inside.
        QTest::newRow("line break inside") << u"https://h.example/v1\r\nX-Injected: 1"_s << control;
        QTest::newRow("NUL inside") << u"https://h.example/v\u0000"_s + u"1"_s << control;
        // A hex escape takes every hex digit that follows, so "\x7f1" would be one character;
        // splitting the literal ends the escape after 7f.
        QTest::newRow("DEL inside") << u"https://h.example/v\x7f"
                                       "1"_s
                                    << control;
    }
    void refused()
    {
        QFETCH(QString, input);
        QFETCH(QString, key);
        try {
            (void)validateBaseUrl(input);
            QFAIL("accepted");
        } catch (const FormatError &error) {
            // All three refusals throw the same type, so only the text tells them apart.
            QCOMPARE(error.message(), T(key));
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(BaseUrlTest)
#include "base_url_test.moc"
