/*
 * Composes the system prompt of a chat from the global prompt, the prompt stored for its provider
 * and model, and either the texts of its project or the memory profile. A chat whose project is
 * found does not get the profile; otherwise chatMemorySwitch() weighs the main switch, the default
 * and the topic's override. Memory updates use a revision check: the caller takes memoryRevision()
 * before working on the profile and hands that number to advanceMemoryCursor() or
 * saveMergedMemory(). Both end in writeMemoryCursor(), which refuses the update if the number has
 * changed since.
 */
#include "core/chat_store.h"

#include "core/setting_keys.h"
#include "core/setting_text.h"
#include "core/system_prompt.h"
#include "i18n/i18n.h"

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

const QString globalPromptKey = u"global_prompt"_s;
const QString memoryEnabledKey = u"memory_enabled"_s;
const QString memoryInGlobalPromptKey = u"memory_in_global_prompt"_s;
const QString memoryProfileKey = u"memory_profile"_s;
const QString memoryRevisionKey = u"memory_revision"_s;

/// The project of an existing topic, or nullopt when the topic is missing or
/// outside projects.
std::optional<qint64> topicProject(Database &database, qint64 topicId)
{
    return database.queryInt("SELECT project_id FROM topics WHERE id = ?1 LIMIT 1", topicId);
}

} // namespace

// ---- Prompts

QString ChatStore::globalPrompt()
{
    return setting(globalPromptKey).value_or(QString());
}

void ChatStore::saveGlobalPrompt(const QString &prompt)
{
    saveSetting(globalPromptKey, prompt.trimmed());
}

QList<ModelPrompt> ChatStore::modelPrompts()
{
    Statement query = db().prepare("SELECT provider_id, model, prompt FROM model_prompts"
                                   " ORDER BY provider_id, model");
    QList<ModelPrompt> prompts;
    while (query.step())
        prompts.append(ModelPrompt::fromMap(query.row()));
    return prompts;
}

// Both texts are trimmed before storing, and a blank prompt deletes the row instead of storing an
// empty one. A blank model throws before the database is touched.
void ChatStore::saveModelPrompt(qint64 providerId, const QString &model, const QString &prompt)
{
    const QString trimmedModel = model.trimmed();
    if (trimmedModel.isEmpty())
        throw FormatError(T(u"i18n.enter_model_id_prompt"_s));
    const QString trimmedPrompt = prompt.trimmed();
    if (trimmedPrompt.isEmpty()) {
        deleteModelPrompt(providerId, trimmedModel);
        return;
    }
    // OR REPLACE overwrites the earlier prompt only through a unique key over provider_id and
    // model; without one, a second save would add a second row.
    db().run("INSERT OR REPLACE INTO model_prompts(provider_id, model, prompt) VALUES(?1, ?2, ?3)",
             providerId, trimmedModel, trimmedPrompt);
}

// Compares the model exactly as given, while saveModelPrompt() stores it trimmed, so callers must
// pass the trimmed form.
void ChatStore::deleteModelPrompt(qint64 providerId, const QString &model)
{
    db().run("DELETE FROM model_prompts WHERE provider_id = ?1 AND model = ?2", providerId, model);
}

QString ChatStore::modelPrompt(qint64 providerId, const QString &model)
{
    return db()
        .queryText("SELECT prompt FROM model_prompts WHERE provider_id = ?1 AND model = ?2", providerId,
                   model)
        .value_or(QString());
}

QString ChatStore::systemPrompt(qint64 providerId, const QString &model)
{
    return composeSystemPrompt(globalPrompt(), modelPrompt(providerId, model));
}

QString ChatStore::chatSystemPrompt(qint64 providerId, const QString &model,
                                    std::optional<qint64> topicId, const NewChatMemory &newChat)
{
    Database &database = db();
    // An existing topic decides its own project; newChat counts only while there is no topic id
    // yet.
    const std::optional<qint64> projectId = topicId ? topicProject(database, *topicId)
                                                    : newChat.projectId;
    std::optional<ProjectPromptParts> project;
    if (projectId) {
        Statement query = database.prepare("SELECT instructions, memory FROM projects WHERE id = ?1");
        query.bindAll(*projectId);
        if (query.step())
            project = ProjectPromptParts{query.text(0), query.text(1)};
    }
    const std::optional<bool> override = topicId ? memoryTopicOverride(*topicId) : newChat.topicOverride;
    // A loaded project shuts out the profile before the switches are even looked at, since the
    // project brings its own memory text.
    const bool usesMemory =
        !project && chatMemorySwitch(memoryEnabled(), setting(memoryInGlobalPromptKey), override);
    return composeChatSystemPrompt(globalPrompt(), modelPrompt(providerId, model),
                                   usesMemory ? memoryProfile() : QString(), project);
}

// ---- Memory switches

bool ChatStore::memoryEnabled()
{
    return flagSetting(memoryEnabledKey);
}

void ChatStore::setMemoryEnabled(bool on)
{
    saveFlagSetting(memoryEnabledKey, on);
}

bool ChatStore::memoryInGlobalPrompt()
{
    // The default is passed as stored optional text, not as a flag, so that a setting never
    // written stays distinct from one switched off.
    return memoryDefaultForChats(memoryEnabled(), setting(memoryInGlobalPromptKey));
}

void ChatStore::setMemoryInGlobalPrompt(bool on)
{
    saveFlagSetting(memoryInGlobalPromptKey, on);
}

QString ChatStore::memoryTopicSetting(qint64 topicId)
{
    return memoryTopicKey(topicId);
}

std::optional<bool> ChatStore::memoryTopicOverride(qint64 topicId)
{
    return parseMemoryOverride(setting(memoryTopicSetting(topicId)));
}

void ChatStore::setMemoryTopicOverride(qint64 topicId, bool on)
{
    saveFlagSetting(memoryTopicSetting(topicId), on);
}

bool ChatStore::chatUsesMemory(qint64 topicId)
{
    // A missing topic also has no project here, so it goes on to the switches; writeMemoryCursor()
    // is stricter and refuses it.
    if (topicProject(db(), topicId))
        return false;
    return chatMemorySwitch(memoryEnabled(), setting(memoryInGlobalPromptKey),
                            memoryTopicOverride(topicId));
}

// ---- Memory profile, revision and cursors

QString ChatStore::memoryProfile()
{
    // Clipped on reading as well as on writing, so a value stored by another route passes the same
    // limit.
    return clipMemoryProfile(setting(memoryProfileKey).value_or(QString()));
}

// Raises the revision in the same transaction as the profile. If a merge started at revision 4 and
// this save makes it 5, the merge still passes 4 and is refused, so it cannot overwrite the newer
// text.
void ChatStore::saveMemoryProfile(const QString &profile)
{
    Transaction transaction(db());
    const qint64 revision = settingInteger(settingValue(transaction, memoryRevisionKey)).value_or(0);
    putSetting(transaction, memoryProfileKey, clipMemoryProfile(profile));
    putSetting(transaction, memoryRevisionKey, QString::number(revision + 1));
    transaction.commit();
}

qint64 ChatStore::memoryRevision()
{
    return settingInteger(setting(memoryRevisionKey)).value_or(0);
}

QString ChatStore::memoryCursorSetting(qint64 topicId)
{
    return memoryCursorKey(topicId);
}

qint64 ChatStore::memoryCursor(qint64 topicId)
{
    return settingInteger(setting(memoryCursorSetting(topicId))).value_or(0);
}

bool ChatStore::advanceMemoryCursor(qint64 topicId, qint64 messageId, qint64 revision)
{
    // The empty profile argument moves the cursor and leaves the stored profile as it is.
    return writeMemoryCursor(topicId, messageId, revision, std::nullopt);
}

bool ChatStore::saveMergedMemory(qint64 topicId, const QString &profile, qint64 messageId,
                                 qint64 revision)
{
    return writeMemoryCursor(topicId, messageId, revision, profile);
}

// Checks and writes go through one transaction. Every refusal comes before the first putSetting(),
// so false means that neither profile nor cursor was written.
bool ChatStore::writeMemoryCursor(qint64 topicId, qint64 messageId, qint64 revision,
                                  const std::optional<QString> &profile)
{
    Database &database = db();
    Transaction transaction(database);
    if (settingInteger(settingValue(transaction, memoryRevisionKey)).value_or(0) != revision)
        return false;
    const bool enabled = settingValue(transaction, memoryEnabledKey) == u"1"_s;
    const std::optional<bool> override = parseMemoryOverride(
        settingValue(transaction, memoryTopicSetting(topicId)));
    if (!chatMemorySwitch(enabled, settingValue(transaction, memoryInGlobalPromptKey), override))
        return false;
    // Yields 1 for a topic outside projects, 0 for one inside, and no value for a missing topic.
    // Comparing with 1 therefore refuses both other cases, which topicProject() could not tell
    // apart.
    const std::optional<qint64> outsideProjects = database.queryInt(
        "SELECT project_id IS NULL FROM topics WHERE id = ?1", topicId);
    if (outsideProjects != 1)
        return false;
    if (profile) {
        // An empty merge result must not wipe the profile, and the cursor stays put as well.
        const QString clipped = clipMemoryProfile(*profile);
        if (clipped.isEmpty())
            return false;
        putSetting(transaction, memoryProfileKey, clipped);
    }
    putSetting(transaction, memoryCursorSetting(topicId), QString::number(messageId));
    transaction.commit();
    return true;
}

} // namespace talvane
