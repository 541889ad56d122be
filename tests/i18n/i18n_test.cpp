/*
 * Checks the choice of the application language, the loading of the text tables and the lookup and
 * filling of texts. Most slots work on small tables in a temporary folder, while the last one
 * compares the shipped tables with the keys used in the sources. I18n keeps its state for the
 * whole process, so init() rewrites the tables and resets that state before each slot and each
 * data row. Tests that delete or break a table therefore do not affect later ones, provided they
 * do so before their first load.
 */
#include "i18n/i18n.h"

#include "core/errors.h"
#include "test_main.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

using namespace talvane;
using namespace Qt::StringLiterals;

class I18nTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    void writeTable(const QString &code, const QByteArray &json)
    {
        // The file is closed, and its contents flushed, when this local goes out of scope, so the
        // table is complete on disk before a load reads it.
        QFile file(m_dir.filePath(code + u".json"_s));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

private Q_SLOTS:
    // Restores the files as well as the state: some slots overwrite or delete a table, and a reset
    // alone would leave the next slot with a damaged folder.
    void init()
    {
        // The Simplified Chinese table is the fallback, so it holds a key that zh-TW lacks and en
        // leaves empty. The number under "n" tests a value that is not text.
        writeTable(u"zh"_s, R"({"i18n.a":"甲","i18n.of":"{0} / {1}","i18n.only_zh":"中","n":3})");
        writeTable(u"zh-TW"_s, R"({"i18n.a":"甲TW"})");
        writeTable(u"en"_s, R"({"i18n.a":"A","i18n.only_zh":"","i18n.twice":"1","i18n.twice":"2"})");
        I18n::resetForTesting(m_dir.path());
    }

    // The temporary folder is deleted with this object, so the shared state is pointed back at the
    // built-in tables first.
    void cleanupTestCase() { I18n::resetForTesting(u":/assets/i18n"_s); }

    // Locales are walked in order; the first Chinese or English one decides.
    void resolveSystem_data()
    {
        QTest::addColumn<QStringList>("locales");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<AppLanguage>("expected");
        // French is passed over, not taken as a reason to stop. The Hant script then leads to
        // Traditional Chinese although the region is Hong Kong, not Taiwan.
        QTest::newRow("fr then zh-Hant-HK")
            << QStringList{u"fr-FR"_s, u"zh-Hant-HK"_s} << u"fr_FR"_s << AppLanguage::zhTW;
        QTest::newRow("fr then en-GB")
            << QStringList{u"fr-FR"_s, u"en-GB"_s} << u"fr_FR"_s << AppLanguage::en;
        // Neither the list nor the primary locale is Chinese or English, which leaves the final
        // default, Simplified Chinese.
        QTest::newRow("fr alone") << QStringList{u"fr-FR"_s} << u"fr_FR"_s << AppLanguage::zh;
        // No script is written here, so the region has to imply Traditional Chinese.
        QTest::newRow("zh-HK") << QStringList{u"zh-HK"_s} << u"zh_HK"_s << AppLanguage::zhTW;
        QTest::newRow("zh-Hans-SG") << QStringList{u"zh-Hans-SG"_s} << u"zh_SG"_s << AppLanguage::zh;
        QTest::newRow("zh-TW") << QStringList{u"zh-TW"_s} << u"zh_TW"_s << AppLanguage::zhTW;
        // The list offers nothing usable, so the primary locale is asked last and English wins.
        QTest::newRow("none, primary en") << QStringList{u"de-DE"_s} << u"en_US"_s << AppLanguage::en;
    }
    void resolveSystem()
    {
        QFETCH(QStringList, locales);
        QFETCH(QString, primary);
        QFETCH(AppLanguage, expected);
        QList<QLocale> preferred;
        for (const QString &tag : locales)
            preferred.append(QLocale(tag));
        QCOMPARE(resolveAppLanguage(AppLanguage::system, preferred, QLocale(primary)), expected);
        // An explicit choice is returned as it is, whatever the platform prefers.
        QCOMPARE(resolveAppLanguage(AppLanguage::en, preferred, QLocale(primary)), AppLanguage::en);
    }

    // Codes and enumerator names both name a language; anything else is "system".
    void fromCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<AppLanguage>("expected");
        QTest::newRow("zh-TW") << u"zh-TW"_s << AppLanguage::zhTW;
        QTest::newRow("zhTW") << u"zhTW"_s << AppLanguage::zhTW;
        QTest::newRow("en") << u"en"_s << AppLanguage::en;
        QTest::newRow("de") << u"de"_s << AppLanguage::system;
        QTest::newRow("empty") << QString() << AppLanguage::system;
    }
    void fromCode()
    {
        QFETCH(QString, text);
        QFETCH(AppLanguage, expected);
        QCOMPARE(appLanguageFromCode(text), expected);
    }

    // Current table, then Simplified Chinese (empty counts as missing), then the key.
    void lookupFallback()
    {
        QCOMPARE(T(u"i18n.a"_s), u"i18n.a"_s); // nothing loaded yet
        I18n::load(AppLanguage::en);
        QCOMPARE(T(u"i18n.a"_s), u"A"_s);
        // The English table does have this key, but with an empty text, so the Chinese one is
        // used.
        QCOMPARE(T(u"i18n.only_zh"_s), u"中"_s);
        QCOMPARE(T(u"i18n.agent_busy"_s), u"i18n.agent_busy"_s);
        // Text that is no key at all comes back unchanged.
        QCOMPARE(T(u"My own title"_s), u"My own title"_s);
        QCOMPARE(T(u"n"_s), u"3"_s);          // a non-text value is taken as its text form
        QCOMPARE(T(u"i18n.twice"_s), u"2"_s); // a repeated key: the last text counts
        I18n::load(AppLanguage::zhTW);
        QCOMPARE(T(u"i18n.a"_s), u"甲TW"_s);
    }

    // One table alone, whatever the current language: a missing or empty text gives the key.
    void lookupInOneTable()
    {
        I18n::load(AppLanguage::en);
        QCOMPARE(I18n::lookupIn(AppLanguage::zh, u"i18n.a"_s), u"甲"_s);
        QCOMPARE(I18n::lookupIn(AppLanguage::zhTW, u"i18n.a"_s), u"甲TW"_s);
        // No fallback applies here: the Chinese table has this text, yet the key comes back
        // because zh-TW lacks it.
        QCOMPARE(I18n::lookupIn(AppLanguage::zhTW, u"i18n.only_zh"_s), u"i18n.only_zh"_s);
        QCOMPARE(I18n::lookupIn(AppLanguage::en, u"i18n.only_zh"_s), u"i18n.only_zh"_s);
        // For `system` the text comes from the Simplified Chinese table, even though English is
        // the current language.
        QCOMPARE(I18n::lookupIn(AppLanguage::system, u"i18n.only_zh"_s), u"中"_s);
    }

    // Tables are read once per process; later loads only change the language.
    void secondLoadReadsNoFile()
    {
        I18n::load(AppLanguage::zh);
        // Only Chinese was asked for above, yet English must already be in memory: with its file
        // gone, the next load can succeed only from what the first one read.
        QVERIFY(QFile::remove(m_dir.filePath(u"en.json"_s)));
        I18n::load(AppLanguage::en);
        QCOMPARE(I18n::mode(), AppLanguage::en);
        QCOMPARE(T(u"i18n.a"_s), u"A"_s);
    }

    // A broken table fails the load; what was read before it stays usable.
    void brokenTable_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{oops");
        // This is valid JSON, but a table has to be an object, so parsing alone is not enough to
        // accept it.
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("text after the object") << QByteArray(R"({"i18n.a":"a"} {})");
        // The byte 0xFF occurs in no UTF-8 text, so the load must fail although quotes and braces
        // are in order.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"i18n.a\":\"\xff\"}");
    }
    void brokenTable()
    {
        QFETCH(QByteArray, content);
        writeTable(u"zh-TW"_s, content);
        // Has to be set before the load. It hides the expected warning and also fails the test if
        // no warning naming this table appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"zh-TW"_s));
        QVERIFY_THROWS_EXCEPTION(FormatError, I18n::load(AppLanguage::en));
        QVERIFY(I18n::loaded());
        // The failed load threw without taking over the requested language, so the mode from
        // before it remains.
        QCOMPARE(I18n::mode(), AppLanguage::system);
        QCOMPARE(T(u"i18n.a"_s), u"甲"_s);
        // The tables count as loaded: a later load reads nothing and just sets the language.
        I18n::load(AppLanguage::en);
        // English is now the language but its table is not in memory, so the text comes from the
        // Chinese fallback instead of being "A".
        QCOMPARE(T(u"i18n.a"_s), u"甲"_s);
    }

    // Without the fallback table nothing counts as loaded and lookups give back the key, even
    // though the other two files are present and valid.
    void missingTable()
    {
        QVERIFY(QFile::remove(m_dir.filePath(u"zh.json"_s)));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"zh.json"_s));
        QVERIFY_THROWS_EXCEPTION(FormatError, I18n::load(AppLanguage::zh));
        QVERIFY(!I18n::loaded());
        QCOMPARE(T(u"i18n.a"_s), u"i18n.a"_s);
    }

    // A failed first load is not repeated: later loads read nothing, report
    // nothing, throw nothing and only set the language.
    void failedLoadIsNotRepeated()
    {
        writeTable(u"zh"_s, QByteArray("{oops"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"zh.json"_s));
        QVERIFY_THROWS_EXCEPTION(FormatError, I18n::load(AppLanguage::zh));
        // From here to the end of this slot any warning is a failure. It must follow the first
        // load, which is expected to warn.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        I18n::load(AppLanguage::en);
        QCOMPARE(I18n::mode(), AppLanguage::en);
        QVERIFY(!I18n::loaded());
    }

    // Following the system, the platform's locales are resolved once for any number
    // of lookups and again after a locale change; a found text is shared, not copied.
    void systemLanguageResolvedOnce()
    {
        I18n::load(AppLanguage::system);
        int resolutions = 0;
        AppLanguage platform = AppLanguage::en;
        // The lambda captures by reference, so it counts calls in `resolutions` and sees later
        // changes to `platform` without being installed again.
        I18n::setSystemResolverForTesting([&] {
            ++resolutions;
            return platform;
        });
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(T(u"i18n.a"_s), u"A"_s);
        QCOMPARE(resolutions, 1);
        // Equal data pointers prove that both strings share one buffer; comparing the texts could
        // not tell a shared string from a copy.
        QCOMPARE(T(u"i18n.a"_s).constData(), I18n::lookupIn(AppLanguage::en, u"i18n.a"_s).constData());

        platform = AppLanguage::zhTW;
        // The platform's answer has changed, but nothing has announced it, so the remembered
        // language still applies.
        QCOMPARE(T(u"i18n.a"_s), u"A"_s);
        QEvent change(QEvent::LocaleChange);
        // sendEvent() delivers the event before it returns, so the very next lookup must already
        // resolve the language again.
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        QCOMPARE(T(u"i18n.a"_s), u"甲TW"_s);
        QCOMPARE(resolutions, 2);
    }

    // Placeholders are filled in one pass; an argument's own text is never re-scanned.
    void format_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << u"{0} of {1}"_s << QVariantList{3, 7} << u"3 of 7"_s;
        QTest::newRow("missing argument") << u"{0} of {1}"_s << QVariantList{3} << u"3 of {1}"_s;
        // Replacing one placeholder after another would give "x of x", because the inserted "{1}"
        // would be filled in turn.
        QTest::newRow("argument holds a placeholder")
            << u"{0} of {1}"_s << QVariantList{u"{1}"_s, u"x"_s} << u"{1} of x"_s;
        QTest::newRow("title {1}") << u"Rename {0}"_s << QVariantList{u"{1}"_s} << u"Rename {1}"_s;
        QTest::newRow("repeated") << u"{0}{0}"_s << QVariantList{u"ab"_s} << u"abab"_s;
        QTest::newRow("extra argument dropped") << u"none"_s << QVariantList{1} << u"none"_s;
        QTest::newRow("unclosed brace") << u"{0"_s << QVariantList{1} << u"{0"_s;
        // Eleven arguments are needed to reach index 10. The row shows that the index may have
        // more than one digit.
        QTest::newRow("index 10") << u"{10}"_s << QVariantList{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, u"ten"_s}
                                  << u"ten"_s;
        // The number exceeds 32 bits and must appear in full, without grouping separators.
        QTest::newRow("number") << u"{0}"_s << QVariantList{qint64(1234567890123)} << u"1234567890123"_s;
    }
    void format()
    {
        QFETCH(QString, text);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(fillPlaceholders(text, arguments), expected);
    }

    // The text is found by its key before it is filled: the Chinese table's "{0} / {1}" becomes "1
    // / 2".
    void formatLooksUp()
    {
        I18n::load(AppLanguage::zh);
        QCOMPARE(F(u"i18n.of"_s, {1, 2}), u"1 / 2"_s);
    }

    // Every "i18n." key that the sources use has a text in the zh and en tables.
    void shippedTablesCoverSources()
    {
        I18n::resetForTesting(u":/assets/i18n"_s);
        QSet<QString> used;
        // Matches quoted keys whose last character is not a dot. A literal such as "i18n.menu." is
        // thus taken as a prefix for building keys and not demanded from the tables.
        static const QRegularExpression keyPattern(u"\"(i18n\\.[A-Za-z0-9_.]*[A-Za-z0-9_])\""_s);
        // The folder is fixed when the test is built, so the source tree must still be there when
        // it runs.
        QDirIterator it(QStringLiteral(TALVANE_SOURCE_DIR "/app"), {u"*.cpp"_s, u"*.h"_s}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (const auto &match : keyPattern.globalMatch(text))
                used.insert(match.captured(1));
        }
        for (const QString &code : {u"zh"_s, u"en"_s, u"zh-TW"_s}) {
            QFile file(u":/assets/i18n/"_s + code + u".json"_s);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(code));
            const QByteArray bytes = file.readAll();
            // With exceptions turned off, malformed JSON yields a discarded value. That is not an
            // object, so the check below fails and names the table.
            const auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr,
                                                    false);
            QVERIFY2(json.is_object(), qPrintable(code));
            // Traditional Chinese only has to be a readable object; texts it lacks are taken from
            // Simplified Chinese.
            if (code == u"zh-TW")
                continue;
            QStringList missing;
            for (const QString &key : std::as_const(used)) {
                const auto member = json.find(key.toStdString());
                // Stricter than the lookup, which accepts a number as text: here anything but a
                // non-empty string counts as missing.
                if (member == json.end() || !member->is_string() || member->get<std::string>().empty())
                    missing.append(key);
            }
            // A QSet has no defined order, so sorting keeps the failure message the same from run
            // to run.
            missing.sort();
            QVERIFY2(missing.isEmpty(), qPrintable(code + u": "_s + missing.join(u", "_s)));
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(I18nTest)
#include "i18n_test.moc"
