#include "core/chat_store.h"

#include "core/keychain_secret_store.h"

#include "await_task.h"
#include "test_main.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

bool folderContains(const QString &folder, const QByteArray &needle)
{
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            return true;
    }
    return false;
}

ProviderConfig provider(const QString &baseUrl)
{
    ProviderConfig config;
    config.name = u"P"_s;
    config.baseUrl = baseUrl;
    config.model = u"m"_s;
    return config;
}

/// The real keyring reached by name, with a clear that reaches none of its
/// entries: the keyring as seen from a desktop where QtKeychain keeps the keys
/// in KWallet while the Secret Service clear looks elsewhere.
class ClearBlindKeyring final : public SecretStore
{
public:
    explicit ClearBlindKeyring(QString service) : m_keyring(std::move(service)) {}
    QCoro::Task<std::optional<QString>> read(QString name) override { return m_keyring.read(name); }
    QCoro::Task<> write(QString name, QString secret) override { return m_keyring.write(name, secret); }
    QCoro::Task<> remove(QString name) override { return m_keyring.remove(name); }
    QCoro::Task<> removeAll() override { co_return; }

private:
    KeychainSecretStore m_keyring;
};

} // namespace

/// Provider and service keys through the real Secret Service of the test
/// session (an unlocked gnome-keyring on a private D-Bus), under service names
/// of this run only.
class ChatStoreKeyringTest : public QObject
{
    Q_OBJECT

private:
    const QString m_service = u"talvane-store-test-"_s
                              + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QTemporaryDir m_dir;

    std::unique_ptr<ChatStore> newStore()
    {
        return std::make_unique<ChatStore>(m_dir.path(),
                                           std::make_unique<KeychainSecretStore>(m_service));
    }

private Q_SLOTS:
    void cleanupTestCase() { await(KeychainSecretStore(m_service).removeAll()); }

    // Keys live only in the keyring, never in the database files, and go with their owners.
    void keysStayInTheKeyring()
    {
        const QByteArray secret = "sk-test-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        auto store = newStore();
        const qint64 id = await(
            store->saveProvider(provider(u"https://api.openai.com/v1"_s), QString::fromLatin1(secret)));
        await(store->saveVoiceProvider({.id = u"1700000000000001"_s,
                                        .name = u"Speech"_s,
                                        .baseUrl = u"https://api.openai.com/v1"_s,
                                        .asrModel = u"asr"_s,
                                        .ttsModel = u"tts"_s,
                                        .voice = u"alloy"_s,
                                        .textProviderId = std::nullopt},
                                       QString::fromLatin1(secret + "-voice")));
        store.reset();
        QVERIFY(!folderContains(m_dir.path(), secret));

        store = newStore();
        QCOMPARE(await(store->apiKey(id)), QString::fromLatin1(secret));
        const VoiceProviderConfig voice = store->voiceProviders().first();
        QCOMPARE(await(store->voiceApiKey(voice)), QString::fromLatin1(secret + "-voice"));

        await(store->deleteVoiceProvider(voice.id));
        await(store->deleteProvider(id));
        KeychainSecretStore keyring(m_service);
        QCOMPARE(await(keyring.read(SecretStore::providerEntry(id))), std::nullopt);
        QCOMPARE(await(keyring.read(SecretStore::voiceEntry(voice.id))), std::nullopt);
    }

    // The provider's key is removed before its row, so a failure in between leaves no ownerless key.
    void keyGoesBeforeTheRow()
    {
        auto store = newStore();
        const qint64 id = await(
            store->saveProvider(provider(u"https://h.example.com/v1"_s), u"sk-doomed"_s));
        store->db().execute("CREATE TRIGGER keep_providers BEFORE DELETE ON providers"
                            " BEGIN SELECT RAISE(ABORT, 'forced'); END");
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(store->deleteProvider(id)));
        QVERIFY(store->provider(id).has_value());
        QCOMPARE(await(store->apiKey(id)), std::nullopt);
        store->db().execute("DROP TRIGGER keep_providers");
        await(store->deleteProvider(id));
        QVERIFY(store->providers().isEmpty());
    }

    // Erasing everything deletes each key the rows name from the keyring itself,
    // also where the keyring-wide clear finds nothing.
    void clearAllDeletesByName()
    {
        ChatStore store(m_dir.path(), std::make_unique<ClearBlindKeyring>(m_service));
        const qint64 id = await(store.saveProvider(provider(u"https://api.openai.com/v1"_s), u"sk-p"_s));
        await(store.saveSearchProvider({.id = u"7"_s,
                                        .name = u"S"_s,
                                        .service = SearchService::tavily,
                                        .endpoint = u"https://api.tavily.com/search"_s,
                                        .textProviderId = std::nullopt},
                                       u"sk-s"_s));
        await(store.saveVoiceProvider({.id = u"1700000000000002"_s,
                                       .name = u"V"_s,
                                       .baseUrl = u"https://api.openai.com/v1"_s,
                                       .asrModel = u"asr"_s,
                                       .ttsModel = u"tts"_s,
                                       .voice = u"alloy"_s,
                                       .textProviderId = std::nullopt},
                                      u"sk-v"_s));
        const QStringList names{SecretStore::providerEntry(id), SecretStore::searchEntry(u"7"_s),
                                SecretStore::voiceEntry(u"1700000000000002"_s)};
        KeychainSecretStore keyring(m_service);
        for (const QString &name : names)
            QVERIFY(await(keyring.read(name)).has_value());
        await(store.clearAllData());
        for (const QString &name : names)
            QCOMPARE(await(keyring.read(name)), std::nullopt);
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatStoreKeyringTest)
#include "chat_store_keyring_test.moc"
