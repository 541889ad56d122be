/*
 * Keeps key/value pairs in the settings table. The store's own methods use the connection from
 * db(), while settingValue and putSetting use the one held by a Transaction, so a caller can
 * combine settings with other writes and commit them together. Both routes end in the same SQL
 * helpers, but only saveSetting can announce a change.
 */
#include "core/chat_store.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

std::optional<QString> readSetting(Database &db, const QString &key)
{
    return db.queryText("SELECT value FROM settings WHERE key = ?1 LIMIT 1", key);
}

void writeSetting(Database &db, const QString &key, const QString &value)
{
    db.run("INSERT OR REPLACE INTO settings(key, value) VALUES(?1, ?2)", key, value);
}

} // namespace

bool ChatStore::isAnnouncedSetting(QStringView key)
{
    static constexpr std::array<QStringView, 6> announced{u"search_enabled",    u"search_provider_id",
                                                          u"voice_asr_id",      u"voice_tts_id",
                                                          u"watch_tts_enabled", u"system_tts_voice_id"};
    return std::find(announced.begin(), announced.end(), key) != announced.end();
}

std::optional<QString> ChatStore::setting(const QString &key)
{
    return readSetting(db(), key);
}

void ChatStore::saveSetting(const QString &key, const QString &value)
{
    writeSetting(db(), key, value);
    // Runs after the write, so the new value is already in the table when the change is announced.
    // Flags saved through saveFlagSetting pass here too.
    if (isAnnouncedSetting(key))
        announceChange();
}

void ChatStore::deleteSetting(const QString &key)
{
    db().run("DELETE FROM settings WHERE key = ?1", key);
}

bool ChatStore::flagSetting(const QString &key)
{
    // A missing row gives an empty optional, which never equals "1", so an unset flag reads as
    // off.
    return setting(key) == u"1"_s;
}

void ChatStore::saveFlagSetting(const QString &key, bool on)
{
    saveSetting(key, on ? u"1"_s : u"0"_s);
}

std::optional<QString> ChatStore::settingValue(Transaction &transaction, const QString &key)
{
    return readSetting(transaction.database(), key);
}

void ChatStore::putSetting(Transaction &transaction, const QString &key, const QString &value)
{
    writeSetting(transaction.database(), key, value);
}

} // namespace talvane
