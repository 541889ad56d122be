#include "core/chat_store.h"

#include "await_task.h"
#include "core/chat_schema.h"
#include "core/keychain_access_exception.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

int modeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

class ChatStoreTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    std::unique_ptr<ChatStore> newStore()
    {
        return std::make_unique<ChatStore>(m_dir->path(), std::make_unique<test::MemorySecretStore>());
    }

private Q_SLOTS:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // The process store is replaced for tests and then reached through instance().
    void instanceForTesting()
    {
        ChatStore &store = ChatStore::resetInstanceForTesting(
            m_dir->path(), std::make_unique<test::MemorySecretStore>());
        QCOMPARE(&ChatStore::instance(), &store);
        QCOMPARE(store.databasePath(), m_dir->filePath(u"model_chat.db"_s));
        store.saveSetting(u"k"_s, u"v"_s);
        QVERIFY(QFile::exists(m_dir->filePath(u"model_chat.db"_s)));
        QCOMPARE(store.db().queryInt("PRAGMA foreign_keys"), 1);
        QCOMPARE(store.db().userVersion(), ChatSchema::version);
    }

    // Settings are text: absent and empty differ, a save replaces, a delete makes
    // the key absent, and all of it survives closing and reopening the file.
    void settingsPersist()
    {
        {
            auto store = newStore();
            QVERIFY(store->setting(u"search_provider_id"_s) == std::nullopt);
            store->saveSetting(u"search_provider_id"_s, u""_s);
            QCOMPARE(store->setting(u"search_provider_id"_s), u""_s);
            store->saveSetting(u"global_prompt"_s, u"first"_s);
            store->saveSetting(u"global_prompt"_s, u"  多行\nvalue 😀 '; DROP TABLE settings; --"_s);
            store->saveSetting(u"memory_topic_3"_s, u"1"_s);
            store->deleteSetting(u"memory_topic_3"_s);
            store->deleteSetting(u"never_written"_s);
        }
        auto store = newStore();
        QCOMPARE(store->setting(u"search_provider_id"_s), u""_s);
        QCOMPARE(store->setting(u"global_prompt"_s), u"  多行\nvalue 😀 '; DROP TABLE settings; --"_s);
        QVERIFY(store->setting(u"memory_topic_3"_s) == std::nullopt);
        QCOMPARE(store->db().queryInt("SELECT count(*) FROM settings"), 2);
    }

    // Only "1" is on; flags are written as "1" and "0".
    void flags_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("absent") << std::optional<QString>() << false;
        QTest::newRow("1") << std::optional<QString>(u"1"_s) << true;
        QTest::newRow("0") << std::optional<QString>(u"0"_s) << false;
        QTest::newRow("true") << std::optional<QString>(u"true"_s) << false;
        QTest::newRow(" 1") << std::optional<QString>(u" 1"_s) << false;
        QTest::newRow("empty") << std::optional<QString>(u""_s) << false;
    }
    void flags()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, on);
        auto store = newStore();
        if (stored)
            store->saveSetting(u"memory_enabled"_s, *stored);
        QCOMPARE(store->flagSetting(u"memory_enabled"_s), on);
        store->saveFlagSetting(u"memory_enabled"_s, !on);
        QCOMPARE(store->setting(u"memory_enabled"_s), on ? u"0"_s : u"1"_s);
    }

    // Exactly the six watch-related keys announce, once per save, after the call
    // has returned, whether or not the value changed; deletes never announce.
    void announcements_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("events");
        for (const char *key : {"search_enabled", "search_provider_id", "voice_asr_id", "voice_tts_id",
                                "watch_tts_enabled", "system_tts_voice_id"})
            QTest::newRow(key) << QString::fromLatin1(key) << 1;
        for (const char *key : {"memory_enabled", "global_prompt", "search_providers", "voice_providers",
                                "last_chat_selection", "search_enabled_x", "Search_enabled"})
            QTest::newRow(key) << QString::fromLatin1(key) << 0;
    }
    void announcements()
    {
        QFETCH(QString, key);
        QFETCH(int, events);
        auto store = newStore();
        QSignalSpy spy(store.get(), &ChatStore::changed);
        store->saveSetting(key, u"1"_s);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), events);
        store->saveSetting(key, u"1"_s);
        QCOMPARE(spy.count(), events);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 2 * events);
        store->deleteSetting(key);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 2 * events);
    }

    // Two announcing writes give two events.
    void announcementsAreNotMerged()
    {
        auto store = newStore();
        QSignalSpy spy(store.get(), &ChatStore::changed);
        store->saveSetting(u"voice_asr_id"_s, u""_s);
        store->saveSetting(u"voice_tts_id"_s, u"17000"_s);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 2);
    }

    // The transaction forms read and write inside the transaction, never
    // announce, and vanish with a rollback.
    void settingsInTransactions()
    {
        auto store = newStore();
        QSignalSpy spy(store.get(), &ChatStore::changed);
        {
            Transaction transaction(store->db());
            ChatStore::putSetting(transaction, u"search_enabled"_s, u"1"_s);
            QCOMPARE(ChatStore::settingValue(transaction, u"search_enabled"_s), u"1"_s);
        }
        QVERIFY(store->setting(u"search_enabled"_s) == std::nullopt);
        {
            Transaction transaction(store->db());
            ChatStore::putSetting(transaction, u"search_enabled"_s, u"0"_s);
            transaction.commit();
        }
        QCOMPARE(store->setting(u"search_enabled"_s), u"0"_s);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
    }

    // A failed open is not kept: once the file is readable, the next call opens it.
    void failedOpenIsRetried()
    {
        {
            Database db = ChatSchema::open(m_dir->filePath(u"model_chat.db"_s));
            db.setUserVersion(9);
        }
        auto store = newStore();
        QVERIFY_THROWS_EXCEPTION(DatabaseVersionError, (void)store->setting(u"k"_s));
        QVERIFY_THROWS_EXCEPTION(DatabaseVersionError, store->saveSetting(u"k"_s, u"v"_s));
        QVERIFY(QFile::remove(m_dir->filePath(u"model_chat.db"_s)));
        store->saveSetting(u"k"_s, u"v"_s);
        QCOMPARE(store->setting(u"k"_s), u"v"_s);
    }

    // A damaged file fails every operation with the damage message and stays as it was.
    void damagedFileIsLeftAlone()
    {
        const QByteArray junk = QByteArray("not a database ").repeated(300);
        QFile file(m_dir->filePath(u"model_chat.db"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(junk);
        file.close();
        auto store = newStore();
        QVERIFY_THROWS_EXCEPTION(DatabaseError, store->saveSetting(u"k"_s, u"v"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), junk);
    }

    // The database and its folder are private whatever the umask: new ones are
    // created 0700 and 0600, existing ones lose the group's and others' rights.
    void privateRights_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new") << false;
        QTest::newRow("existing, open to others") << true;
    }
    void privateRights()
    {
        QFETCH(bool, existing);
        const QString folder = m_dir->filePath(u"data/app"_s);
        const QString file = folder + u"/model_chat.db"_s;
        const mode_t previous = ::umask(022);
        if (existing) {
            QVERIFY(QDir().mkpath(folder));
            {
                Database db = ChatSchema::open(file);
            }
            QCOMPARE(modeOf(folder), 0755);
            QCOMPARE(modeOf(file), 0644);
        }
        {
            ChatStore store(folder, std::make_unique<test::MemorySecretStore>());
            store.saveSetting(u"k"_s, u"v"_s);
            // The log and its index exist while the file is open; as private as it.
            QCOMPARE(modeOf(file + u"-wal"_s), 0600);
            QCOMPARE(modeOf(file + u"-shm"_s), 0600);
        }
        ::umask(previous);
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(file), 0600);
        ChatStore reopened(folder, std::make_unique<test::MemorySecretStore>());
        QCOMPARE(reopened.setting(u"k"_s), u"v"_s);
    }

    // A write goes through while another connection (the history search's)
    // is inside a read, which keeps reading what was there when it began.
    void writeWhileAnotherConnectionReads()
    {
        auto store = newStore();
        store->saveSetting(u"k"_s, u"old"_s);
        QCOMPARE(store->db().queryText("PRAGMA journal_mode"), u"wal"_s);
        Database reader = Database::open(store->databasePath());
        reader.execute("BEGIN");
        QCOMPARE(reader.queryText("SELECT value FROM settings WHERE key = 'k'"), u"old"_s);
        store->saveSetting(u"k"_s, u"new"_s);
        QCOMPARE(reader.queryText("SELECT value FROM settings WHERE key = 'k'"), u"old"_s);
        reader.execute("COMMIT");
        QCOMPARE(reader.queryText("SELECT value FROM settings WHERE key = 'k'"), u"new"_s);
        QCOMPARE(store->setting(u"k"_s), u"new"_s);
    }

    // The store hands out its secret store; a locked one fails with the keyring error.
    void secretsThroughTheStore()
    {
        auto secrets = std::make_unique<test::MemorySecretStore>();
        test::MemorySecretStore *memory = secrets.get();
        ChatStore store(m_dir->path(), std::move(secrets));
        test::await(store.secrets().write(SecretStore::providerEntry(3), u"sk-test-123"_s));
        QCOMPARE(test::await(store.secrets().read(u"provider_3"_s)), u"sk-test-123"_s);
        QVERIFY(test::await(store.secrets().read(SecretStore::searchEntry(u"17"_s))) == std::nullopt);
        memory->setLocked(true);
        QVERIFY_THROWS_EXCEPTION(KeychainAccessException,
                                 test::await(store.secrets().read(u"provider_3"_s)));
        QCOMPARE(SecretStore::voiceEntry(u"1700000000000000"_s), u"voice_1700000000000000"_s);
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatStoreTest)
#include "chat_store_test.moc"
