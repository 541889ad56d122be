#include "core/keychain_secret_store.h"

#include "await_task.h"
#include "core/chat_store.h"
#include "test_main.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

using namespace talvane;
using namespace Qt::StringLiterals;

/// Runs against the real Secret Service of the test session (an unlocked
/// gnome-keyring on a private D-Bus). Every run uses service names of its own.
class KeychainSecretStoreTest : public QObject
{
    Q_OBJECT

private:
    const QString m_runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainSecretStore m_store{u"talvane-test-"_s + m_runId};
    KeychainSecretStore m_otherApplication{u"other-application-"_s + m_runId};

    static bool containsBytes(const QString &path, const QByteArray &needle)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(needle);
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        test::await(m_store.removeAll());
        test::await(m_otherApplication.removeAll());
    }

    // A written secret reads back exactly; a second write replaces it.
    void writeAndRead_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("ascii") << u"sk-test-123"_s;
        QTest::newRow("unicode") << u"ключ-密钥-🔑"_s;
        QTest::newRow("spaces and quotes") << u"  a 'b' \"c\"  "_s;
    }
    void writeAndRead()
    {
        QFETCH(QString, secret);
        const QString name = SecretStore::providerEntry(7);
        test::await(m_store.write(name, u"earlier"_s));
        test::await(m_store.write(name, secret));
        QCOMPARE(test::await(m_store.read(name)), secret);
    }

    // A never-written entry reads as absent; removing it is no failure.
    void missingEntry()
    {
        const QString name = SecretStore::searchEntry(u"never-written"_s);
        QVERIFY(test::await(m_store.read(name)) == std::nullopt);
        test::await(m_store.remove(name));
    }

    // Removing one entry leaves the others.
    void removeOne()
    {
        test::await(m_store.write(u"voice_1"_s, u"one"_s));
        test::await(m_store.write(u"voice_2"_s, u"two"_s));
        test::await(m_store.remove(u"voice_1"_s));
        QVERIFY(test::await(m_store.read(u"voice_1"_s)) == std::nullopt);
        QCOMPARE(test::await(m_store.read(u"voice_2"_s)), u"two"_s);
    }

    // An operation whose caller drops it still completes, and its job is
    // released safely (the keyring's callback never meets a deleted job).
    void droppedOperationCompletes()
    {
        {
            QCoro::Task<> dropped = m_store.write(u"provider_9"_s, u"late"_s);
        }
        QCOMPARE(test::await(m_store.read(u"provider_9"_s)), u"late"_s);
    }

    // Same entry names under two services are separate entries.
    void servicesAreSeparate()
    {
        test::await(m_store.write(u"provider_1"_s, u"ours"_s));
        test::await(m_otherApplication.write(u"provider_1"_s, u"theirs"_s));
        QCOMPARE(test::await(m_store.read(u"provider_1"_s)), u"ours"_s);
        QCOMPARE(test::await(m_otherApplication.read(u"provider_1"_s)), u"theirs"_s);
    }

    // Removing all entries takes every entry of ours and leaves another
    // application's entries, including one with the same entry name.
    void removeAllKeepsOtherApplications()
    {
        const QStringList names{u"provider_1"_s, u"provider_22"_s, u"search_1700000000000000"_s,
                                u"voice_1700000000000001"_s};
        for (const QString &name : names)
            test::await(m_store.write(name, u"secret of "_s + name));
        test::await(m_otherApplication.write(u"provider_1"_s, u"theirs"_s));
        test::await(m_otherApplication.write(u"unrelated"_s, u"kept"_s));

        test::await(m_store.removeAll());

        for (const QString &name : names)
            QVERIFY2(test::await(m_store.read(name)) == std::nullopt, qPrintable(name));
        QCOMPARE(test::await(m_otherApplication.read(u"provider_1"_s)), u"theirs"_s);
        QCOMPARE(test::await(m_otherApplication.read(u"unrelated"_s)), u"kept"_s);
        // Nothing left to remove is no failure.
        test::await(m_store.removeAll());
    }

    // An API key saved through the store reaches the keyring only: its bytes are
    // in no file of the database (nor its journals) and in no settings file.
    void keyNeverLandsInFiles()
    {
        QTemporaryDir dir;
        const QByteArray key = "sk-test-" + m_runId.toLatin1();
        {
            ChatStore store(dir.path(), std::make_unique<KeychainSecretStore>(m_store.service()));
            store.db().run(
                "INSERT INTO providers(name, protocol, base_url, model) VALUES(?1, ?2, ?3, ?4)", u"P"_s,
                u"openai_chat"_s, u"https://api.example.com/v1"_s, u"m"_s);
            const qint64 id = store.db().lastInsertRowId();
            store.saveSetting(u"search_enabled"_s, u"1"_s);
            test::await(store.secrets().write(SecretStore::providerEntry(id), QString::fromLatin1(key)));
            QCOMPARE(test::await(store.secrets().read(u"provider_%1"_s.arg(id))),
                     QString::fromLatin1(key));
            for (const char *suffix : {"", "-journal", "-wal"}) {
                const QString path = store.databasePath() + QLatin1StringView(suffix);
                QVERIFY2(!containsBytes(path, key), qPrintable(path));
            }
        }
        QStringList searched{dir.path(),
                             QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)};
        for (const QString &root : searched) {
            QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                QVERIFY2(!containsBytes(path, key), qPrintable(path));
            }
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(KeychainSecretStoreTest)
#include "keychain_secret_store_test.moc"
