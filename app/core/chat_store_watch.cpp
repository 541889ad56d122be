/*
 * Takes in chat turns from the watch and keeps the chat selection used for it. Turns are built
 * from maps, put in order and stored one at a time by storeWatchTurn, each in its own transaction.
 * Settings rows hold the progress: which turns are stored, which sequence number a conversation
 * expects next and which topic it belongs to. They are committed along with the messages, so a
 * turn can be sent again after a failure.
 */
#include "core/chat_store.h"

#include "core/setting_keys.h"
#include "core/setting_text.h"
#include "core/topic_title.h"
#include "core/watch_turn.h"
#include "i18n/i18n.h"

#include <QDateTime>

#include <exception>

using namespace Qt::StringLiterals;

namespace talvane {

void ChatStore::saveWatchChatSelection(const ChatSelection &selection)
{
    // One transaction covers both rows, so a new selection is never stored beside the previous
    // topic id.
    Transaction transaction(db());
    putSetting(transaction, u"watch_chat_selection"_s, selection.toJson());
    putSetting(transaction, u"watch_topic_id"_s, QString());
    transaction.commit();
}

// Tries the watch's own selection, then the last chat selection, then the separate provider and
// model settings. That last pair counts only if both are present and the model is not blank.
std::optional<ChatSelection> loadWatchChatSelection(ChatStore &store)
{
    if (auto selection = ChatSelection::tryParse(store.setting(u"watch_chat_selection"_s)))
        return selection;
    if (auto selection = ChatSelection::tryParse(store.setting(u"last_chat_selection"_s)))
        return selection;
    const std::optional<qint64> providerId = settingInteger(store.setting(u"watch_provider_id"_s));
    const std::optional<QString> model = store.setting(u"watch_model_id"_s);
    if (providerId && model && !model->trimmed().isEmpty())
        return ChatSelection{.providerId = *providerId, .model = *model};
    return std::nullopt;
}

void ChatStore::saveWatchTurn(const QVariantMap &turn)
{
    storeWatchTurn(WatchTurn::fromMap(turn, QDateTime::currentMSecsSinceEpoch()));
}

void ChatStore::saveWatchTurns(const QList<QVariantMap> &turns)
{
    // The whole batch shares one time and is converted before anything is stored, so an exception
    // from fromMap on any turn leaves the database untouched.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<WatchTurn> validated;
    for (const QVariantMap &turn : turns)
        validated.append(WatchTurn::fromMap(turn, now));
    std::exception_ptr firstFailure;
    for (const WatchTurn &turn : watchTurnsInOrder(validated)) {
        try {
            storeWatchTurn(turn);
        } catch (const Error &) {
            // Later turns are still tried after a failure, since they may belong to other
            // conversations. Only the first error is kept and rethrown at the end; turns already
            // committed stay.
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

void ChatStore::storeWatchTurn(const WatchTurn &turn)
{
    Database &database = db();
    Transaction transaction(database);
    const QString turnKey = watchTurnKey(turn.id);
    // A turn that is already stored ends here without an error or a second copy, before the
    // sequence check that it would no longer fit.
    if (settingValue(transaction, turnKey))
        return;
    const QString sequenceKey = watchSequenceKey(turn.conversationId);
    const QString conversationKey = watchConversationKey(turn.conversationId);
    const qint64 expected = settingInteger(settingValue(transaction, sequenceKey)).value_or(0);
    const std::optional<qint64> conversationTopic = settingInteger(
        settingValue(transaction, conversationKey));
    if (!turn.isNextFor(expected, conversationTopic.has_value()))
        throw StateError(T(u"i18n.watch_sync_waiting"_s));

    std::optional<qint64> providerId;
    // The provider may have been deleted since the turn was made. The id is then left empty, while
    // the messages still keep the provider's name.
    if (turn.providerId && database.queryInt("SELECT id FROM providers WHERE id = ?1", *turn.providerId))
        providerId = turn.providerId;

    std::optional<qint64> topicId;
    // If the conversation's topic was deleted, this finds nothing and a new topic is created; the
    // conversation setting below then points to it.
    if (conversationTopic)
        topicId = database.queryInt("SELECT id FROM topics WHERE id = ?1", *conversationTopic);
    if (!topicId) {
        database.run("INSERT INTO topics(title, provider_id, model, updated_at, project_id)"
                     " VALUES(?1, ?2, ?3, ?4, NULL)",
                     initialTopicTitle(turn.transcript), providerId, turn.model, turn.createdAt);
        topicId = database.lastInsertRowId();
    }
    for (const auto &[role, content] :
         {std::pair(u"user"_s, turn.transcript), std::pair(u"assistant"_s, turn.answer)}) {
        insertMessage(database, {.topicId = *topicId,
                                 .role = role,
                                 .content = content,
                                 .createdAt = turn.createdAt,
                                 .providerId = providerId,
                                 .providerName = turn.providerName,
                                 .providerPresetId = turn.providerPresetId,
                                 .modelId = turn.model});
    }
    database.run("UPDATE topics SET updated_at = ?2 WHERE id = ?1", *topicId, turn.createdAt);
    const QString topic = QString::number(*topicId);
    if (turn.searchUsed)
        putSetting(transaction, watchSearchTopicKey(*topicId), topic);
    putSetting(transaction, conversationKey, topic);
    // After a turn with sequence 3 the stored value is 4, which the next call reads as expected.
    putSetting(transaction, sequenceKey, QString::number(turn.sequence + 1));
    putSetting(transaction, turnKey, u"1"_s);
    transaction.commit();
}

} // namespace talvane
