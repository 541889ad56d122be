#include "core/chat_store.h"

#include "core/chat_schema.h"
#include "core/keychain_secret_store.h"
#include "core/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

std::unique_ptr<ChatStore> &processStore()
{
    static std::unique_ptr<ChatStore> store;
    return store;
}

} // namespace

ChatStore &ChatStore::instance()
{
    auto &store = processStore();
    if (!store)
        store = std::make_unique<ChatStore>(QString(), std::make_unique<KeychainSecretStore>());
    return *store;
}

ChatStore &ChatStore::resetInstanceForTesting(const QString &folder,
                                              std::unique_ptr<SecretStore> secrets)
{
    auto &store = processStore();
    store = std::make_unique<ChatStore>(folder, std::move(secrets));
    return *store;
}

ChatStore::ChatStore(QString folder, std::unique_ptr<SecretStore> secrets, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_secrets(std::move(secrets))
{
    Q_ASSERT(m_secrets);
}

ChatStore::~ChatStore() = default;

QString ChatStore::databasePath() const
{
    const QString folder = m_folder.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                               : m_folder;
    return QDir(folder).filePath(QString::fromLatin1(databaseFileName));
}

Database &ChatStore::db()
{
    if (!m_database) {
        const QString path = databasePath();
        const QString folder = QFileInfo(path).absolutePath();
        if (!makePrivateFolder(folder))
            throw DatabaseError(u"cannot create the folder %1"_s.arg(folder), SQLITE_CANTOPEN,
                                SQLITE_CANTOPEN);
        // SQLite gives its journal and shared-memory files the rights of the
        // database file, so a private database keeps them private too.
        makePrivateFile(path);
        for (const char *suffix : {"-journal", "-wal", "-shm"})
            tightenPrivate(path + QLatin1StringView(suffix));
        Database database = ChatSchema::open(path);
        // Write-ahead logging lets a write (a reply being stored) go on while a
        // history search reads on its own connection, and lets the search read
        // while the write commits. Commits stay durable: "synchronous" keeps its
        // default, under which each commit is synced to the log. A file that
        // cannot switch (another process holds it) stays usable in its mode.
        try {
            (void)database.queryText("PRAGMA journal_mode = WAL");
        } catch (const DatabaseError &error) {
            qWarning("the chat database stays in its journal mode: %s", qPrintable(error.message()));
        }
        m_database.emplace(std::move(database));
    }
    return *m_database;
}

void ChatStore::announceChange()
{
    QMetaObject::invokeMethod(this, &ChatStore::changed, Qt::QueuedConnection);
}

} // namespace talvane
