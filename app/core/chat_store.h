#pragma once

#include "core/database.h"
#include "core/secret_store.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace talvane {

/// The one store of the process: the chat database ("model_chat.db", see
/// ChatSchema), the settings kept in it, the secure key storage and the change
/// signal that some writes announce.
///
/// GUI thread only; there are no locks. The database connection is opened by the
/// first `db()` call and shared by every user (project, draft and agent stores
/// take it from here); it stays open for the life of the store. Writes that must
/// land together run in one `Transaction` on `db()`.
///
/// The store's operations live in several source files by subject
/// (chat_store.cpp: opening and keys; chat_store_settings.cpp: settings), all
/// members of this class so that they share the connection and `announceChange`.
///
/// Failures: database operations throw DatabaseError (DatabaseVersionError for a
/// file of a newer schema); key operations throw KeychainAccessException.
class ChatStore final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *databaseFileName = "model_chat.db";

    /// The store of the process, created on first use: its database lives in the
    /// application-data folder (QStandardPaths::AppDataLocation, so the
    /// application's name must be set before the first `db()`), its keys in the
    /// system keyring. Nothing is opened yet.
    [[nodiscard]] static ChatStore &instance();

    /// Replaces the store of the process with one over `folder` and `secrets`,
    /// and returns it. For tests; references to the previous store dangle.
    static ChatStore &resetInstanceForTesting(const QString &folder,
                                              std::unique_ptr<SecretStore> secrets);

    /// A store over "model_chat.db" in `folder` (empty: the application-data
    /// folder, resolved at the first `db()`) and the given key storage.
    ChatStore(QString folder, std::unique_ptr<SecretStore> secrets, QObject *parent = nullptr);
    ~ChatStore() override;

    /// The open database at the current schema version, opened (and created or
    /// upgraded) on the first call. A failed open is not kept: the next call
    /// tries again. Throws DatabaseVersionError or DatabaseError.
    [[nodiscard]] Database &db();

    /// The path of the database file (resolving the default folder).
    [[nodiscard]] QString databasePath() const;

    /// The key storage (entry names: SecretStore::providerEntry and friends).
    [[nodiscard]] SecretStore &secrets() noexcept { return *m_secrets; }

    // ---- Settings: one text value per key; an absent key is not an empty value.

    /// The value stored under `key`, or nullopt when the key is absent.
    [[nodiscard]] std::optional<QString> setting(const QString &key);
    /// Stores `value` under `key` (insert or replace). Announces `changed()` for
    /// the keys of `isAnnouncedSetting`, whether or not the value changed.
    void saveSetting(const QString &key, const QString &value);
    /// Removes `key`. Never announces.
    void deleteSetting(const QString &key);

    /// A boolean setting: only "1" is on (absent and anything else are off).
    [[nodiscard]] bool flagSetting(const QString &key);
    /// Stores a boolean as "1" or "0" through `saveSetting`.
    void saveFlagSetting(const QString &key, bool on);

    /// `setting` and `saveSetting` inside a running transaction, for multi-step
    /// writes. They never announce.
    [[nodiscard]] static std::optional<QString> settingValue(Transaction &transaction,
                                                             const QString &key);
    static void putSetting(Transaction &transaction, const QString &key, const QString &value);

    /// The six keys whose `saveSetting` announces: search_enabled,
    /// search_provider_id, voice_asr_id, voice_tts_id, watch_tts_enabled and
    /// system_tts_voice_id.
    [[nodiscard]] static bool isAnnouncedSetting(QStringView key);

Q_SIGNALS:
    /// A setting or service list that the watch configuration depends on was
    /// written. Queued: delivered from the event loop after the announcing write
    /// has completed (and the caller has returned), once per announcing write, to
    /// the listeners connected at delivery time; it carries no value.
    void changed();

private:
    /// Queues one `changed()`. Called by the announcing writes only: saveSetting
    /// of the announced keys, and the saves and deletes of providers and search
    /// services.
    void announceChange();

    QString m_folder;
    std::unique_ptr<SecretStore> m_secrets;
    std::optional<Database> m_database;
};

} // namespace talvane
