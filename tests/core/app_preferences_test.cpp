/*
 * Checks how preferences move between an AppPreferences object, the rows of the settings table,
 * and listeners of its changed signal. Before each test, init puts a new ChatStore on an empty
 * temporary folder, so a test sees only the rows it wrote itself. Tests either save rows and then
 * call load, or call a setter and read the row back through the store. The fake portal is the
 * exception to this isolation: it is registered once, and its colour scheme carries over from one
 * test to the next.
 */
#include "core/app_preferences.h"

#include "core/chat_store.h"
#include "core/context_window.h"
#include "i18n/i18n.h"

#include "fake_portal.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

using Settings = QList<std::pair<QString, QString>>;

class AppPreferencesTest : public QObject
{
    Q_OBJECT

private:
    // The value 2 reads as light and 1 as dark, as brightnessChange shows through `dark`. The
    // object outlives single tests, so a test that depends on the scheme has to set it first.
    FakePortalSettings m_portal;
    // Empty when the portal could be registered. Otherwise it holds the text that brightnessChange
    // passes to QSKIP, so a machine without a usable session bus skips that test instead of
    // failing it.
    std::optional<QString> m_noPortal;
    std::unique_ptr<QTemporaryDir> m_folder;

    // Looks the instance up on each call, because init replaces it before every test; a reference
    // kept from an earlier test would belong to the replaced store.
    ChatStore &store() { return ChatStore::instance(); }

    // Makes later reads and writes of settings throw while the database itself stays open. The
    // damage lasts for one test only, since init resets the store before the next.
    void breakSettingsTable() { store().db().execute("DROP TABLE settings"); }

private Q_SLOTS:
    void initTestCase()
    {
        m_portal.colorScheme = 2;
        m_noPortal = m_portal.registerOnSessionBus();
    }

    void init()
    {
        // The folder has to exist before the store is reset onto its path. Assigning the pointer
        // also deletes the previous test's folder with its contents.
        m_folder = std::make_unique<QTemporaryDir>();
        ChatStore::resetInstanceForTesting(m_folder->path(), std::make_unique<MemorySecretStore>());
    }

    // With no settings stored, every preference has its default.
    void defaults()
    {
        AppPreferences preferences;
        QSignalSpy changed(&preferences, &AppPreferences::changed);
        preferences.load();
        // Loading notifies once even though no row was found and each value is just its default.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(preferences.language(), AppLanguage::zh);
        QCOMPARE(I18n::mode(), AppLanguage::zh);
        QCOMPARE(preferences.skin(), AppSkin::blue);
        QCOMPARE(preferences.appearance(), AppAppearance::system);
        QVERIFY(!preferences.agentEnabled());
        QVERIFY(!preferences.autoReadReplies());
        QVERIFY(!preferences.simpleMessageInfo());
        QCOMPARE(preferences.contextWindowTokens(), 32768);
        QCOMPARE(preferences.agentContextWindowTokens(), 32768);
        for (const ChatInfoField field : kChatInfoFields) {
            QVERIFY(preferences.chatInfo(field));
            // The two maps have different defaults: the full map shows every field, the simple one
            // only copy and speech. Simple mode is off here, so showChatInfo answers from the full
            // map and is true for each field.
            QCOMPARE(preferences.simpleChatInfo(field),
                     field == ChatInfoField::copy || field == ChatInfoField::speech);
            QVERIFY(preferences.showChatInfo(field));
        }
        QCOMPARE(preferences.locale()->language(), QLocale::Chinese);
    }

    // Stored values are read with their fallbacks; names and codes compare exactly.
    void storedValues_data()
    {
        // Each row gives the settings to store and one check written as `what=expected`, which
        // storedValues takes apart. This lets a single test function cover preferences of
        // different types.
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QString>("check");
        // A stored but unknown language gives system, whereas a missing row gives zh, as defaults
        // shows. The two cases must not be merged into one fallback.
        QTest::newRow("unknown language follows the system")
            << Settings{{u"app_language"_s, u"fr"_s}} << u"language=system"_s;
        // The enumerator name `zhTW` is accepted on reading, although setLanguage writes the code
        // `zh-TW`. The reload in setters covers the code.
        QTest::newRow("language by name")
            << Settings{{u"app_language"_s, u"zhTW"_s}} << u"language=zhTW"_s;
        QTest::newRow("language by code") << Settings{{u"app_language"_s, u"en"_s}} << u"language=en"_s;
        QTest::newRow("unknown skin") << Settings{{u"app_skin"_s, u"pink"_s}} << u"skin=blue"_s;
        QTest::newRow("skin") << Settings{{u"app_skin"_s, u"wechat"_s}} << u"skin=wechat"_s;
        QTest::newRow("appearance in the wrong case")
            << Settings{{u"app_appearance"_s, u"Dark"_s}} << u"appearance=system"_s;
        QTest::newRow("appearance") << Settings{{u"app_appearance"_s, u"dark"_s}}
                                    << u"appearance=dark"_s;
        // 1000 is a valid number but not an allowed window, so it falls back to 32768 just as the
        // text `abc` does in the next row.
        QTest::newRow("window not allowed")
            << Settings{{u"chat_context_window_tokens"_s, u"1000"_s}} << u"window=32768"_s;
        QTest::newRow("window not a number")
            << Settings{{u"chat_context_window_tokens"_s, u"abc"_s}} << u"window=32768"_s;
        QTest::newRow("window") << Settings{{u"chat_context_window_tokens"_s, u"131072"_s}}
                                << u"window=131072"_s;
        QTest::newRow("agent window")
            << Settings{{u"agent_context_window_tokens"_s, u"8192"_s}} << u"agentWindow=8192"_s;
        QTest::newRow("agent on only for 1")
            << Settings{{u"agent_enabled"_s, u"true"_s}} << u"agent=0"_s;
        QTest::newRow("agent on") << Settings{{u"agent_enabled"_s, u"1"_s}} << u"agent=1"_s;
        QTest::newRow("read-aloud") << Settings{{u"voice_auto_read"_s, u"1"_s}} << u"autoRead=1"_s;
        // Full mode and simple mode read odd values in opposite ways. In full mode anything but
        // `0` leaves the field visible, so `false` still gives 1; in simple mode a field such as
        // tokens needs exactly `1`, so `yes` gives 0.
        QTest::newRow("only 0 hides in full mode")
            << Settings{{u"chat_info_tokens"_s, u"false"_s}} << u"full.tokens=1"_s;
        QTest::newRow("0 hides in full mode")
            << Settings{{u"chat_info_tokens"_s, u"0"_s}} << u"full.tokens=0"_s;
        QTest::newRow("only 1 shows in simple mode")
            << Settings{{u"chat_info_simple_tokens"_s, u"yes"_s}} << u"simple.tokens=0"_s;
        // Copy is on by default in simple mode, so only a stored `0` can show that a row overrides
        // that default.
        QTest::newRow("stored simple copy hidden")
            << Settings{{u"chat_info_simple_copy"_s, u"0"_s}} << u"simple.copy=0"_s;
        // modelId is off by default in simple mode and needs its own row to appear. The row below
        // stores only the mode switch, and tokens, visible in full mode, is then hidden.
        QTest::newRow("simple mode shows simple fields")
            << Settings{{u"chat_info_simple"_s, u"1"_s}, {u"chat_info_simple_modelId"_s, u"1"_s}}
            << u"show.modelId=1"_s;
        QTest::newRow("simple mode hides the rest")
            << Settings{{u"chat_info_simple"_s, u"1"_s}} << u"show.tokens=0"_s;
    }
    void storedValues()
    {
        QFETCH(Settings, settings);
        QFETCH(QString, check);
        for (const auto &[key, value] : settings)
            store().saveSetting(key, value);
        AppPreferences preferences;
        preferences.load();
        // Turns the field name at the end of a check into its enumerator. qFatal ends the process
        // on a misspelt name and does not return, which is why no value follows it.
        const auto field = [](const QString &name) {
            for (const ChatInfoField f : kChatInfoFields) {
                if (chatInfoFieldName(f) == name)
                    return f;
            }
            qFatal("unknown field");
        };
        // Splits at the first equals sign: `simple.copy=0` gives `simple.copy` and `0`. The prefix
        // is then cut by its length, so mid(7) leaves `copy`.
        const QString what = check.section(u'=', 0, 0);
        const QString expected = check.section(u'=', 1);
        // Booleans go through QString::number and compare as 0 or 1. The last branch takes
        // whatever the earlier ones did not match as a `show.` check, so a new kind of check needs
        // its own branch before it.
        QString actual;
        if (what == u"language")
            actual = appLanguageName(preferences.language());
        else if (what == u"skin")
            actual = appSkinCode(preferences.skin());
        else if (what == u"appearance")
            actual = appAppearanceName(preferences.appearance());
        else if (what == u"window")
            actual = QString::number(preferences.contextWindowTokens());
        else if (what == u"agentWindow")
            actual = QString::number(preferences.agentContextWindowTokens());
        else if (what == u"agent")
            actual = QString::number(preferences.agentEnabled());
        else if (what == u"autoRead")
            actual = QString::number(preferences.autoReadReplies());
        else if (what.startsWith(u"full."))
            actual = QString::number(preferences.chatInfo(field(what.mid(5))));
        else if (what.startsWith(u"simple."))
            actual = QString::number(preferences.simpleChatInfo(field(what.mid(7))));
        else
            actual = QString::number(preferences.showChatInfo(field(what.mid(5))));
        QCOMPARE(actual, expected);
    }

    // Without a usable database the language is Simplified Chinese; a failing read ends load without
    // notifying.
    void unreadableStore()
    {
        breakSettingsTable();
        AppPreferences preferences;
        // Moves the language away from zh first, so that finding zh afterwards proves
        // loadLocalization set it. applyLanguage works here without the table, which means it
        // stores nothing.
        preferences.applyLanguage(AppLanguage::en);
        preferences.loadLocalization();
        QCOMPARE(preferences.language(), AppLanguage::zh);

        QSignalSpy changed(&preferences, &AppPreferences::changed);
        // The same broken table is handled in two ways: loadLocalization absorbs the failure and
        // falls back, while load lets the exception out.
        QVERIFY_THROWS_EXCEPTION(std::exception, preferences.load());
        QCOMPARE(changed.count(), 0);
    }

    // Each setter writes its row, changes the field and notifies once.
    void setters()
    {
        AppPreferences preferences;
        QSignalSpy changed(&preferences, &AppPreferences::changed);
        preferences.setLanguage(AppLanguage::zhTW);
        preferences.setSkin(AppSkin::violet);
        preferences.setAppearance(AppAppearance::light);
        preferences.setAutoReadReplies(true);
        preferences.setAgentEnabled(true);
        preferences.setContextWindowTokens(131072);
        preferences.setAgentContextWindowTokens(1048576);
        // Seven setter calls must give exactly seven signals; a setter that notified twice, or not
        // at all, would change the sum.
        QCOMPARE(changed.count(), 7);
        QCOMPARE(store().setting(u"app_language"_s), u"zh-TW"_s);
        QCOMPARE(I18n::mode(), AppLanguage::zhTW);
        QCOMPARE(store().setting(u"app_skin"_s), u"violet"_s);
        QCOMPARE(store().setting(u"app_appearance"_s), u"light"_s);
        QCOMPARE(store().setting(u"voice_auto_read"_s), u"1"_s);
        QCOMPARE(store().setting(u"agent_enabled"_s), u"1"_s);
        QCOMPARE(store().setting(u"chat_context_window_tokens"_s), u"131072"_s);
        QCOMPARE(store().setting(u"agent_context_window_tokens"_s), u"1048576"_s);
        // The appearance is fixed to light, so `dark` is false whatever scheme the portal reports.
        QVERIFY(!preferences.dark());
        QCOMPARE(preferences.locale(),
                 QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan));

        // A second object knows nothing of the first one's fields, so these values can only have
        // come from the stored rows.
        AppPreferences reloaded;
        reloaded.load();
        QCOMPARE(reloaded.language(), AppLanguage::zhTW);
        QCOMPARE(reloaded.skin(), AppSkin::violet);
        QCOMPARE(reloaded.contextWindowTokens(), 131072);
        QCOMPARE(reloaded.agentContextWindowTokens(), 1048576);
    }

    // In simple mode a field switch writes the simple key and leaves the full map alone.
    void chatInfoFollowsMode()
    {
        AppPreferences preferences;
        // The mode has to be switched first, because setChatInfoVisible picks the key and the map
        // from the mode in force at the time of the call.
        preferences.setSimpleMessageInfo(true);
        preferences.setChatInfoVisible(ChatInfoField::copy, false);
        QCOMPARE(store().setting(u"chat_info_simple"_s), u"1"_s);
        QCOMPARE(store().setting(u"chat_info_simple_copy"_s), u"0"_s);
        // No value at all means the full key was never written, which a stored `1` would not
        // prove. Copy therefore stays visible in the full map while showChatInfo, answering from
        // the simple map, hides it.
        QCOMPARE(store().setting(u"chat_info_copy"_s), std::nullopt);
        QVERIFY(preferences.chatInfo(ChatInfoField::copy));
        QVERIFY(!preferences.showChatInfo(ChatInfoField::copy));

        // Back in full mode the same setter writes `chat_info_tokens`. Copy is visible again,
        // because hiding it earlier touched only the simple map.
        preferences.setSimpleMessageInfo(false);
        preferences.setChatInfoVisible(ChatInfoField::tokens, false);
        QCOMPARE(store().setting(u"chat_info_tokens"_s), u"0"_s);
        QVERIFY(!preferences.showChatInfo(ChatInfoField::tokens));
        QVERIFY(preferences.showChatInfo(ChatInfoField::copy));
    }

    // A window outside the eight allowed values is refused, naming the argument; nothing is written.
    void windowRefused()
    {
        AppPreferences preferences;
        QSignalSpy changed(&preferences, &AppPreferences::changed);
        try {
            preferences.setContextWindowTokens(100000);
            // Reached only if the setter did not throw; without it, an accepted value would let
            // the test pass unnoticed.
            QFAIL("accepted");
        } catch (const PreferenceArgumentError &error) {
            QCOMPARE(error.name(), u"value"_s);
            QCOMPARE(error.value().toInt(), 100000);
        }
        QVERIFY_THROWS_EXCEPTION(PreferenceArgumentError, preferences.setAgentContextWindowTokens(0));
        QCOMPARE(store().setting(u"chat_context_window_tokens"_s), std::nullopt);
        QCOMPARE(preferences.contextWindowTokens(), 32768);
        QCOMPARE(changed.count(), 0);
    }

    // A failing write leaves the field as it was and notifies nothing.
    void failingWrite()
    {
        // Nothing is loaded here, so the values compared at the end are those a new object starts
        // with: blue and zh. A setter that changed its field before writing would leave teal or en
        // behind.
        AppPreferences preferences;
        breakSettingsTable();
        QSignalSpy changed(&preferences, &AppPreferences::changed);
        QVERIFY_THROWS_EXCEPTION(std::exception, preferences.setSkin(AppSkin::teal));
        QVERIFY_THROWS_EXCEPTION(std::exception, preferences.setLanguage(AppLanguage::en));
        QCOMPARE(preferences.skin(), AppSkin::blue);
        QCOMPARE(preferences.language(), AppLanguage::zh);
        QCOMPARE(changed.count(), 0);
    }

    // A change of the system language notifies only while the language follows the system.
    void systemLanguageChange()
    {
        AppPreferences preferences;
        QSignalSpy changed(&preferences, &AppPreferences::changed);
        QEvent localeChange(QEvent::LocaleChange);
        // sendEvent delivers the event before it returns, so the signal count can be checked at
        // once without running an event loop.
        QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
        QCOMPARE(changed.count(), 0);
        preferences.applyLanguage(AppLanguage::system);
        // Under system there is no fixed locale to report, unlike for zh or zhTW, so callers must
        // expect an empty value.
        QCOMPARE(preferences.locale(), std::nullopt);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
        QCOMPARE(changed.count(), 1);
    }

    // A brightness change notifies even with the appearance fixed to light; `dark` follows it only for
    // system.
    void brightnessChange()
    {
        if (m_noPortal)
            QSKIP(qPrintable(*m_noPortal));
        // Restores light before the object is created, since an earlier change may have left the
        // shared portal on dark.
        m_portal.colorScheme = 2;
        AppPreferences preferences;
        preferences.setAppearance(AppAppearance::light);
        QSignalSpy changed(&preferences, &AppPreferences::changed);
        m_portal.change(1);
        // The change reaches the preferences over the session bus, so the signal arrives later and
        // has to be waited for, here for up to five seconds.
        QVERIFY(changed.wait(5000));
        QVERIFY(!preferences.dark());
        preferences.setAppearance(AppAppearance::system);
        QVERIFY(preferences.dark());
        m_portal.change(2);
        // Counts the change to 1, the switch to system and the change to 2. The spy was created
        // after the appearance was set to light, so that signal is not included. The check repeats
        // until the last bus message has arrived.
        QTRY_COMPARE(changed.count(), 3);
        QVERIFY(!preferences.dark());
        preferences.setAppearance(AppAppearance::dark);
        QVERIFY(preferences.dark());
    }

    // The enumerations keep their stored names, codes, labels and accents.
    void enumerations()
    {
        // The expected values are written out as literals because stored rows hold these codes and
        // names. Renaming one would make existing rows fall back to a default on the next load.
        QCOMPARE(appSkinFromCode(u"teal"), AppSkin::teal);
        QCOMPARE(appSkinLightAccent(AppSkin::blue), 0xFF007AFFu);
        QCOMPARE(appSkinLightAccent(AppSkin::violet), 0xFF7654D6u);
        QCOMPARE(appSkinLabelKey(AppSkin::wechat), u"i18n.wechat_green"_s);
        QCOMPARE(appAppearanceFromName(u"light"), AppAppearance::light);
        QCOMPARE(chatInfoFieldName(ChatInfoField::firstFrame), u"firstFrame"_s);
        QCOMPARE(chatInfoFieldLabelKey(ChatInfoField::firstFrame), u"i18n.time_to_first_text"_s);
    }
};

// The class is declared with Q_OBJECT in a source file, so its moc output has to be included here,
// after the class is complete.
TALVANE_TEST_GUILESS_MAIN(AppPreferencesTest)
#include "app_preferences_test.moc"
#include "moc_fake_portal.cpp"
