/*
 * Keeps composer drafts as settings rows and drops writes that date from before the stored epoch
 * changed. A save checks its key and attachments, encodes the draft and hands it to a write that
 * runs in one transaction, while a read decodes the row it finds. The epoch held in memory comes
 * from the refresh, so that has to run before a save can land.
 */
#include "chat/chat_draft_store.h"

#include "core/attachment_store.h"
#include "core/chat_store.h"
#include "core/database.h"
#include "core/errors.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

namespace talvane {

namespace {

void checkKey(const QString &key)
{
    if (!ChatDraftStore::isDraftKey(key))
        throw FormatError(QStringLiteral("Draft key"));
}

} // namespace

ChatDraftStore::ChatDraftStore(ChatStore &store) : m_store(store) {}

bool ChatDraftStore::isDraftKey(QStringView key)
{
    // The whole key has to match: "chat_draft:topic:07" fails on its leading zero,
    // "chat_draft:new:0" passes.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("chat_draft:(topic:[1-9][0-9]*|new:[0-9]+)")));
    return pattern.match(key.toString()).hasMatch();
}

QCoro::Task<> ChatDraftStore::save(QString key, ChatDraft draft, std::optional<QString> moveFrom)
{
    checkKey(key);
    if (moveFrom)
        checkKey(*moveFrom);
    AttachmentStore::validateSelection(draft.attachments);
    const QString encoded = draft.encode();
    const std::optional<QString> epoch = m_epoch;
    // Every database call is synchronous on the GUI thread, so running the
    // write now keeps the writes in call order and lets reads see them all.
    ++m_pending;
    // Lowers the count when the write throws too; otherwise one failed write would block
    // canClearData for good.
    const auto done = qScopeGuard([this] { --m_pending; });
    write(key, encoded, draft.isEmpty(), epoch, moveFrom);
    co_return;
}

void ChatDraftStore::write(const QString &key, const QString &encoded, bool empty,
                           const std::optional<QString> &epoch, const std::optional<QString> &moveFrom)
{
    Database &db = m_store.db();
    Transaction transaction(db);
    const std::optional<QString> stored = ChatStore::settingValue(transaction,
                                                                  QString::fromLatin1(epochKey));
    // This and the two later early returns come before any row is changed.
    if (!epoch || !stored || *stored != *epoch)
        return;
    bool ok = false;
    // The pattern sets no limit on digits, so a number too large for qint64 clears ok and the
    // write is skipped.
    const qint64 ownerId = key.section(u':', -1).toLongLong(&ok);
    if (!ok)
        return;
    // Id 0 stands for a new chat without a project, which has no row to look up.
    if (ownerId != 0) {
        const bool topic = key.startsWith(u"chat_draft:topic:");
        const auto exists = topic ? db.queryInt("SELECT 1 FROM topics WHERE id = ?1", ownerId)
                                  : db.queryInt("SELECT 1 FROM projects WHERE id = ?1", ownerId);
        if (!exists)
            return;
    }
    if (empty)
        db.run("DELETE FROM settings WHERE key = ?1", key);
    else
        db.run("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, encoded);
    // With equal keys this would delete the row written just above.
    if (moveFrom && *moveFrom != key)
        db.run("DELETE FROM settings WHERE key = ?1", *moveFrom);
    transaction.commit();
}

QCoro::Task<ChatDraft> ChatDraftStore::read(QString key)
{
    checkKey(key);
    co_return ChatDraft::decode(m_store.setting(key));
}

QCoro::Task<bool> ChatDraftStore::refreshEpoch()
{
    Database &db = m_store.db();
    Transaction transaction(db);
    const QString key = QString::fromLatin1(epochKey);
    std::optional<QString> epoch = ChatStore::settingValue(transaction, key);
    if (!epoch) {
        epoch = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ChatStore::putSetting(transaction, key, *epoch);
    }
    transaction.commit();
    // The first refresh gives false, as there is no earlier epoch to differ from.
    const bool changed = m_epoch && *m_epoch != *epoch;
    m_epoch = epoch;
    co_return changed;
}

} // namespace talvane
