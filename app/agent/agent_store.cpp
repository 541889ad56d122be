/*
 * Stores agent tasks as JSON rows of the settings table, their result files in one folder per
 * task, and finished answers as chat messages. `save` is the central path: inside one transaction
 * it compares the stored row, checks the chat, inserts an answer if one is due and writes the row;
 * `refine` goes through it, while `saveStopped` leaves the chat checks out. Refusals throw or
 * return before `commit`, so a half-done change is not kept. Files go their own way:
 * `writeArtifact` writes them and updates only the task in memory, so the caller must save the
 * task afterwards to keep the record.
 */
#include "agent/agent_store.h"

#include "agent/agent_artifact_encoding.h"
#include "api/model_tool_turn.h"
#include "core/attachment_store.h"
#include "core/chat_store.h"
#include "core/database.h"
#include "core/knowledge_source.h"
#include "core/project_store.h"
#include "core/search_source.h"
#include "i18n/i18n.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// The id becomes a folder name. The whole string must match, and neither a dot nor a slash can, so
// an accepted id names a direct sub-folder of the store's directory.
const QRegularExpression &taskIdPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[a-f0-9-]{36}"_s));
    return pattern;
}

// `report.pdf` and `3.csv` match; `report.txt` and `../3.csv` do not. `saveProjectNote` also
// applies this to the name it puts into a link key.
const QRegularExpression &resultFilePattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"(report|[0-9]+)\\.(md|csv|pdf|docx|xlsx)"_s));
    return pattern;
}

// Has to agree with the name `writeArtifact` builds: stem, dash, 32 digest digits, and one of the
// two text extensions. A change to either side makes stored sources unreadable.
const QRegularExpression &sourceFilePattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"(report|[0-9]+)-[a-f0-9]{32}\\.(md|csv)"_s));
    return pattern;
}

// The same stems as in the two file patterns, tested before a file name is composed from one.
const QRegularExpression &stemPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"(report|[0-9]+)"_s));
    return pattern;
}

// Being `[[noreturn]]`, it lets callers use an optional right after the check that refuses an
// empty one.
[[noreturn]] void refuse(const char *message)
{
    throw FormatError(QString::fromLatin1(message));
}

// Carries the text key itself, whereas `instructionLimit` carries the looked-up text.
[[noreturn]] void chatChanged()
{
    throw StateError(u"i18n.agent_chat_changed"_s);
}

[[noreturn]] void instructionLimit()
{
    throw FormatError(T(u"i18n.agent_instruction_limit"_s));
}

// Tests single UTF-16 units: control characters, both slashes and the characters Windows reserves
// in file names. The name tested is the display name; the file on disk is named from the stem.
bool hasForbiddenCharacter(const QString &name)
{
    return std::any_of(name.begin(), name.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || u == u'\\' || u == u'/' || u == u'<' || u == u'>' || u == u':' || u == u'"'
               || u == u'|' || u == u'?' || u == u'*';
    });
}

// For stored JSON whose shape is not certain: a non-object, a missing key and a value of another
// type all give none, so callers need no checks of their own. An empty string still counts as a
// value.
std::optional<QString> textMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Writes `bytes` to `path` + ".tmp" and renames it onto `path`, replacing an
// older file. A failure leaves no temporary file behind.
void writeReplacing(const QString &path, const QByteArray &bytes)
{
    // Lying beside the target, the temporary file is on the same file system, which the rename
    // needs in order to replace the target in one step.
    const QString temporary = path + u".tmp"_s;
    bool written = false;
    {
        // The inner scope closes the file before the rename. A short write or a failed flush
        // counts as failure, so a truncated file never takes the place of the older one.
        QFile file(temporary);
        written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                  && file.write(bytes) == bytes.size() && file.flush();
    }
    // `QFile::rename` refuses an existing target, so the C function is used to replace it.
    if (written)
        written = std::rename(QFile::encodeName(temporary).constData(),
                              QFile::encodeName(path).constData())
                  == 0;
    // After a successful rename this name is gone; the removal matters only on failure.
    if (QFile::exists(temporary))
        QFile::remove(temporary);
    if (!written)
        throw FormatError(u"Artifact write failed"_s);
}

// The task as stored under its key, or none when the row is missing or unreadable.
std::optional<AgentTask> storedTask(Transaction &transaction, const QString &key)
{
    const std::optional<QString> value = ChatStore::settingValue(transaction, key);
    if (!value)
        return std::nullopt;
    // An unreadable row counts as absent: `checkExpected` then refuses, while `saveStopped` and a
    // `save` without `expected` may write over it.
    try {
        return AgentTask::fromJsonText(*value);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

// Must run in the transaction that later writes the row, so that the compared version is the one
// replaced. Both sides pass through `toJsonText`, so the formatting of the raw row does not
// matter.
void checkExpected(Transaction &transaction, const QString &key,
                   const std::optional<AgentTask> &expected)
{
    if (!expected)
        return;
    // A completed row is refused even when it equals `expected`.
    const std::optional<AgentTask> stored = storedTask(transaction, key);
    if (!stored || stored->status == u"completed" || stored->toJsonText() != expected->toJsonText())
        chatChanged();
}

// Inserts the completed task's answer into its topic; answers the message id.
qint64 insertAnswer(Database &db, const AgentTask &task, qint64 now)
{
    QList<SearchSource> web;
    QList<KnowledgeSource> project;
    // Sources are sorted by the members they have. One with an accepted `url` becomes a web
    // source, one with a numeric `documentId` a project source; one with both lands in both lists,
    // and one with neither is left out of the message.
    for (const Json &source : task.sources) {
        if (const std::optional<QString> url = textMember(source, "url"); url && safeSearchUrl(*url)) {
            SearchSource s;
            s.title = textMember(source, "title").value_or(QString());
            s.url = *url;
            s.excerpt = textMember(source, "excerpt").value_or(QString());
            web.append(s);
        }
        if (source.is_object() && source.contains("documentId")) {
            if (const std::optional<qint64> id = jsonInt64(source["documentId"])) {
                KnowledgeSource k;
                k.documentId = *id;
                k.name = textMember(source, "title").value_or(QString());
                k.chunk = source.contains("chunk") ? int(jsonInt64(source["chunk"]).value_or(0)) : 0;
                k.text = textMember(source, "excerpt").value_or(QString());
                k.storedLabel = textMember(source, "label");
                project.append(k);
            }
        }
    }
    Statement insert = db.prepare(
        "INSERT INTO messages (topic_id, role, content, created_at, provider_id, provider_name,"
        " provider_preset_id, model_id, total_ms, input_tokens, output_tokens, search_sources,"
        " knowledge_sources) VALUES (?1, 'assistant', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    // `topicId` is dereferenced unchecked, so the caller must have one. Token counts are stored as
    // null unless usage is complete, so that a partial sum does not pass for the total.
    insert.bindAll(*task.topicId, task.answer, now, task.providerId, task.providerName,
                   task.providerPresetId, task.model, task.totalMs,
                   task.usageComplete ? std::optional<qint64>(task.inputTokens) : std::nullopt,
                   task.usageComplete ? std::optional<qint64>(task.outputTokens) : std::nullopt,
                   SearchSource::encode(web), KnowledgeSource::encode(project));
    insert.run();
    // Must be read before any other insert on this connection.
    return db.lastInsertRowId();
}

} // namespace

AgentStore::AgentStore(ChatStore &store)
    : AgentStore(store, AttachmentStore::instance().agentDirectory())
{
}

// Keeps a reference, so `store` must outlive this object. The directory is not created here;
// `writeArtifact` makes the folders when it first needs them.
AgentStore::AgentStore(ChatStore &store, QString directory)
    : m_store(store), m_directory(std::move(directory))
{
}

QList<AgentTask> AgentStore::tasks()
{
    QList<AgentTask> out;
    Statement query = m_store.db().prepare("SELECT value FROM settings WHERE key GLOB ?1");
    query.bindAll(QString::fromLatin1(AgentTask::settingsPattern));
    while (query.step()) {
        try {
            out.append(AgentTask::fromJsonText(query.text(0)));
        } catch (const FormatError &) {
            // A row that is not a readable task is no task.
        }
    }
    // The creation time is inside the JSON, so sorting happens after parsing. Equal times keep the
    // order of the query.
    std::stable_sort(out.begin(), out.end(),
                     [](const AgentTask &a, const AgentTask &b) { return a.createdAt > b.createdAt; });
    return out;
}

QHash<qint64, AgentTask> AgentStore::forTopic(qint64 topicId)
{
    QList<AgentTask> found;
    // The CASE makes SQLite test `json_valid` first. With a plain AND the order is not guaranteed,
    // and a JSON function that meets malformed text would fail the whole query.
    Statement query = m_store.db().prepare(
        "SELECT value FROM settings WHERE key GLOB ?1 AND CASE WHEN json_valid(value)"
        " THEN json_type(value, '$.topicId') = 'integer' AND json_extract(value, '$.topicId') = ?2 ELSE "
        "0 END");
    query.bindAll(QString::fromLatin1(AgentTask::settingsPattern), topicId);
    while (query.step()) {
        try {
            found.append(AgentTask::fromJsonText(query.text(0)));
        } catch (const FormatError &) {
        }
    }
    // Newest first is what makes the loop below right, since it keeps the first task of each
    // message. With tasks created at 100 and 200 for message 7, the one from 200 is inserted and
    // the other is skipped.
    std::stable_sort(found.begin(), found.end(),
                     [](const AgentTask &a, const AgentTask &b) { return a.createdAt > b.createdAt; });
    QHash<qint64, AgentTask> out;
    for (const AgentTask &task : std::as_const(found)) {
        if (task.topicId == topicId && task.userMessageId && !out.contains(*task.userMessageId))
            out.insert(*task.userMessageId, task);
    }
    return out;
}

void AgentStore::save(AgentTask &task, const std::optional<AgentTask> &expected)
{
    const QString key = AgentTask::settingsKey(task.id);
    Database &db = m_store.db();
    // Without a topic there is no chat to check and no message to insert, so only the row is
    // written, after the version check if `expected` is given.
    if (!task.topicId) {
        if (!expected) {
            m_store.saveSetting(key, task.toJsonText());
            return;
        }
        Transaction transaction(db);
        checkExpected(transaction, key, expected);
        ChatStore::putSetting(transaction, key, task.toJsonText());
        transaction.commit();
        return;
    }

    // The id is set on the caller's task before the commit, so the old value is kept to undo that
    // if a later step fails.
    const std::optional<qint64> answerMessageId = task.answerMessageId;
    try {
        Transaction transaction(db);
        checkExpected(transaction, key, expected);
        {
            // One query proves that topic and message exist, belong together and that the message
            // is the user's. A missing message id is looked up as -1. Two absent projects compare
            // equal; a topic moved to another project does not.
            Statement query = db.prepare(
                "SELECT t.project_id FROM topics t JOIN messages m ON m.topic_id = t.id"
                " WHERE t.id = ?1 AND m.id = ?2 AND m.role = ?3");
            query.bindAll(*task.topicId, task.userMessageId.value_or(-1), u"user"_s);
            if (!query.step() || query.optionalInteger(0) != task.projectId)
                chatChanged();
        }
        // The caller's task can be older than the row. Taking over the stored id prevents a second
        // answer message for the same task.
        if (!task.answerMessageId) {
            if (const std::optional<AgentTask> stored = storedTask(transaction, key))
                task.answerMessageId = stored->answerMessageId;
        }
        // Applies only before the answer exists, because afterwards the answer itself is newer
        // than the question. With user message 41 and newest message 43 the save is refused; once
        // answer 42 is recorded, later saves skip this test.
        if (!task.answerMessageId) {
            const std::optional<qint64> newest = db.queryInt(
                "SELECT id FROM messages WHERE topic_id = ?1 ORDER BY id DESC LIMIT 1", *task.topicId);
            if (newest != task.userMessageId)
                chatChanged();
            // Comes before the row is written, so that the stored JSON carries the new message id.
            if (task.status == u"completed") {
                const qint64 now = QDateTime::currentMSecsSinceEpoch();
                task.answerMessageId = insertAnswer(db, task, now);
                db.run("UPDATE topics SET updated_at = ?1 WHERE id = ?2", now, *task.topicId);
            }
        }
        ChatStore::putSetting(transaction, key, task.toJsonText());
        transaction.commit();
    } catch (...) {
        // If the id stayed set, a retry would skip the insertion and store a completed task
        // pointing at a message that was never committed.
        task.answerMessageId = answerMessageId;
        throw;
    }
}

bool AgentStore::saveStopped(const AgentTask &task)
{
    const QString key = AgentTask::settingsKey(task.id);
    Database &db = m_store.db();
    Transaction transaction(db);
    // Returning here or below leaves the transaction uncommitted. A task without a topic skips
    // this test.
    if (task.topicId && !db.queryInt("SELECT id FROM topics WHERE id = ?1", *task.topicId))
        return false;
    // A late stop must not turn a completed task, whose answer may already be in the chat, back
    // into a stopped one.
    if (const std::optional<AgentTask> stored = storedTask(transaction, key);
        stored && stored->status == u"completed")
        return false;
    ChatStore::putSetting(transaction, key, task.toJsonText());
    transaction.commit();
    return true;
}

void AgentStore::refine(AgentTask &task, const QString &instruction)
{
    const QString text = instruction.trimmed();
    // Sizes are counted in UTF-16 units. With 18,000 already given, a new text of 2,500 is within
    // its own limit of 4,000 but is refused, as the sum of 20,500 exceeds 20,000.
    qsizetype earlier = 0;
    for (const QString &given : std::as_const(task.instructions))
        earlier += given.size();
    if (task.status == u"completed" || text.isEmpty() || text.size() > maxInstructionLength
        || text.size() + earlier > maxInstructionsLength)
        instructionLimit();

    // Applied twice, first to a copy and then to `task`. It depends only on the task and the texts
    // captured or built here, so both end up alike.
    const auto change = [&text](AgentTask &t) {
        const std::string skipped = Json{
            {"code", "task_updated"},
            {"error",
             "Not executed: the user added new requirements. Reconsider tools using the updated "
             "instructions."}}.dump();
        // Works on a JSON array because the results are appended to one; it is turned back into
        // records after the loop.
        Json history(t.messages);
        for (const Json &pending : t.pending) {
            // Each pending call gets a result in the conversation, since tool-calling models
            // expect an answer to every call they requested.
            const ModelToolCall call = ModelToolCall::fromJson(pending);
            const std::optional<qint64> step = pending.contains("step") ? jsonInt64(pending["step"])
                                                                        : std::nullopt;
            // `step` is an index from stored data, hence the range check. With three steps, index
            // 3 marks no record, yet the result below is still appended.
            if (step && *step >= 0 && size_t(*step) < t.steps.size()) {
                Json &record = t.steps[size_t(*step)];
                record["status"] = "skipped";
                record["result"] = Json::parse(skipped);
            }
            appendModelToolResult(history, t.protocol, call, QString::fromStdString(skipped));
        }
        t.messages = history.get<AgentTask::Records>();
        t.pending.clear();
        t.instructions.append(text);
        // A task that has no conversation yet gets its goal first, so that the instruction does
        // not stand alone as the whole request.
        if (t.messages.empty())
            t.messages.push_back(Json{{"role", "user"}, {"content", t.goal.toStdString()}});
        t.messages.push_back(Json{{"role", "user"}, {"content", text.toStdString()}});
        // From here on, whatever an earlier stop left behind is cleared, so an old answer or error
        // does not stay beside the new instruction.
        t.status = u"paused"_s;
        t.answer.clear();
        t.error.reset();
        t.errorCode.reset();
        t.finalReady = false;
        t.finishNotice.reset();
        t.contextBlocked = false;
    };

    // `task` goes along as the expected version, so the save is refused if the stored row has
    // moved on. The paused status also keeps `save` from inserting an answer.
    AgentTask copy = AgentTask::fromJson(task.toJson());
    change(copy);
    save(copy, task);
    // Reached only after the save succeeded; a throw above leaves the caller's task untouched.
    change(task);
}

void AgentStore::deleteTask(const AgentTask &task)
{
    // Files go before rows: if the folder cannot be removed, the task stays listed and the
    // deletion can be tried again. An id that fails the pattern touches no folder, but its rows
    // are still deleted.
    if (taskIdPattern().match(task.id).hasMatch()) {
        QDir folder(taskFolder(task.id));
        if (folder.exists() && !folder.removeRecursively())
            throw AttachmentException(u"i18n.attachment_unavailable"_s);
    }
    Database &db = m_store.db();
    Transaction transaction(db);
    db.run("DELETE FROM settings WHERE key = ?1", AgentTask::settingsKey(task.id));
    db.run("DELETE FROM settings WHERE key GLOB ?1", AgentTask::notePattern(task.id));
    transaction.commit();
}

// Does not check the id; callers match it against `taskIdPattern` before using the path.
QString AgentStore::taskFolder(const QString &taskId) const
{
    return m_directory + u'/' + taskId;
}

// Both parts are checked before they are joined, and the display name plays no part. Whether the
// file exists is not tested.
QString AgentStore::artifactFile(const AgentTask &task, const Json &artifact) const
{
    const std::optional<QString> file = textMember(artifact, "file");
    if (!taskIdPattern().match(task.id).hasMatch() || !file
        || !resultFilePattern().match(*file).hasMatch())
        refuse("Artifact path");
    return taskFolder(task.id) + u'/' + *file;
}

AgentStore::ArtifactSource AgentStore::artifactSource(const AgentTask &task, const Json &artifact) const
{
    const QString file = artifactFile(task, artifact);
    QString path = file;
    // A record that has a `source` member must have a valid one; a bad value is refused and does
    // not fall back to the artifact file.
    if (artifact.contains("source")) {
        const std::optional<QString> source = textMember(artifact, "source");
        if (!source || !sourceFilePattern().match(*source).hasMatch())
            refuse("Artifact source");
        path = QFileInfo(file).path() + u'/' + *source;
    } else {
        // Without a source, the artifact file itself must be text, which is decided by the format
        // of the display name. A PDF record without a source is therefore refused.
        const std::optional<QString> name = textMember(artifact, "name");
        const std::optional<AgentArtifactFormat> format = name ? AgentArtifactFormat::forName(*name)
                                                               : std::nullopt;
        if (!format || (*format != AgentArtifactFormat::markdown && *format != AgentArtifactFormat::csv))
            refuse("Artifact source unavailable");
    }
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        refuse("Artifact source unavailable");
    if (input.size() > maxSourceBytes)
        refuse("Artifact source size");
    // Asking for one byte over the limit catches a file that grew after the size check: 120,001
    // bytes read means it is too large.
    const QByteArray bytes = input.read(maxSourceBytes + 1);
    if (bytes.size() > maxSourceBytes)
        refuse("Artifact source size");
    // The stateless flag makes a multi-byte character cut off at the end an error; otherwise the
    // decoder would wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString content = decoder.decode(bytes);
    if (decoder.hasError())
        refuse("Artifact source");
    return {std::move(content), path.endsWith(u".csv"_s)};
}

QCoro::Task<Json> AgentStore::writeArtifact(std::shared_ptr<AgentTask> task, QString stem, QString name,
                                            QString content)
{
    // The last test cuts the dot and extension off: `plan.docx` has 9 characters, less 4 and 1,
    // leaving `plan`, whereas `.md` leaves nothing and is refused.
    const std::optional<AgentArtifactFormat> format = AgentArtifactFormat::forName(name);
    if (!format || name.size() > maxArtifactNameLength || !stemPattern().match(stem).hasMatch()
        || hasForbiddenCharacter(name)
        || name.left(name.size() - format->extension().size() - 1).trimmed().isEmpty())
        refuse("Artifact content");

    // The encoder consumes this copy; `content` is still needed for the digest and the source
    // file. Nothing is written and the task is unchanged until the encoding and the size check
    // have succeeded.
    QString text = content;
    const QByteArray bytes = co_await encodeAgentArtifact(*format, std::move(text));
    if (bytes.size() > maxArtifactBytes)
        refuse("Artifact size");

    // An Excel file is made from CSV text, so its source is CSV too; the other formats keep
    // Markdown.
    const bool table = *format == AgentArtifactFormat::csv || *format == AgentArtifactFormat::excel;
    // Naming the source by its content gives changed text a new file, so the source of the earlier
    // version is not overwritten.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(content.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    Json record = Json::object();
    record["name"] = name.toStdString();
    record["file"] = (stem + u'.' + format->extension()).toStdString();
    record["source"] = (stem + u'-' + digest + (table ? u".csv"_s : u".md"_s)).toStdString();

    // The composed names pass the same checks as stored ones before any folder is made.
    const QString file = artifactFile(*task, record);
    const QString folder = QFileInfo(file).path();
    if (!QDir().mkpath(folder))
        throw FormatError(u"Artifact write failed"_s);
    const QString source = folder + u'/' + QString::fromStdString(record["source"].get<std::string>());
    // The name follows from the text, so an existing file is taken as already holding it. Writing
    // the source first means that if the result then fails, the task's old record still has its
    // own source.
    if (!QFile::exists(source))
        writeReplacing(source, content.toUtf8());
    writeReplacing(file, bytes);

    // Matches on `file`, so writing `report.md` twice leaves one record, now last in the list,
    // while `report.pdf` with the same stem keeps its own.
    AgentTask::Records &artifacts = task->artifacts;
    artifacts.erase(std::remove_if(artifacts.begin(), artifacts.end(),
                                   [&record](const Json &a) {
                                       return a.is_object() && a.contains("file")
                                              && a["file"] == record["file"];
                                   }),
                    artifacts.end());
    artifacts.push_back(record);
    co_return record;
}

AgentStore::NoteResult AgentStore::saveProjectNote(const AgentTask &task, qint64 projectId,
                                                   const QString &title, const QString &content,
                                                   const QString &file)
{
    // `answer` is a marker and not a file name; it has no format and so is saved as a Markdown
    // note.
    if (file != u"answer" && !resultFilePattern().match(file).hasMatch())
        refuse("Note source");
    const std::optional<AgentArtifactFormat> format = file == u"answer"
                                                          ? std::nullopt
                                                          : AgentArtifactFormat::forName(file);
    const bool table = format
                       && (*format == AgentArtifactFormat::csv || *format == AgentArtifactFormat::excel);
    const QString noteName = agentNoteName(title, table);

    Database &db = m_store.db();
    Transaction transaction(db);
    if (!db.queryInt("SELECT id FROM projects WHERE id = ?1", projectId))
        throw FormatError(T(u"i18n.knowledge_invalid"_s));
    const QString linkKey = AgentTask::noteKey(task.id, file, projectId);
    bool isNumber = false;
    // A missing or non-numeric link leaves `isNumber` false, and the note is inserted as new.
    const qint64 linked =
        ChatStore::settingValue(transaction, linkKey).value_or(QString()).toLongLong(&isNumber);
    if (isNumber) {
        // The link can outlive its document. If the document is no longer in this project, control
        // falls through to the insertion, which then overwrites the link.
        Statement query = db.prepare(
            "SELECT name FROM knowledge_documents WHERE id = ?1 AND project_id = ?2");
        query.bindAll(linked, projectId);
        if (query.step()) {
            // On this path the document's own stored name is normalised, and `title` and `content`
            // are not used: `Plan.docx` becomes `Plan.md`. The update is skipped when the name is
            // already in that form.
            const QString renamed = agentNoteName(query.text(0), table);
            if (!renamed.isEmpty() && renamed != query.text(0))
                db.run("UPDATE knowledge_documents SET name = ?1 WHERE id = ?2", renamed, linked);
            transaction.commit();
            return {false, linked};
        }
    }
    // Document and link are committed together. A document stored without its link would be
    // inserted again by the next save.
    const qint64 id = insertProjectKnowledge(transaction, projectId, noteName, content);
    ChatStore::putSetting(transaction, linkKey, QString::number(id));
    transaction.commit();
    return {true, id};
}

// ` Report.v2.PDF ` becomes `Report.v2.md`. Only the last extension goes, so `a.md.pdf` becomes
// `a.md.md`. The second trim handles `Notes .docx`, and a title of just `.csv` gives an empty
// name.
QString AgentStore::agentNoteName(const QString &title, bool table)
{
    static const QRegularExpression extension(u"\\.(?:pdf|docx?|xlsx?|md|csv|txt)$"_s,
                                              QRegularExpression::CaseInsensitiveOption);
    QString name = title.trimmed();
    name.remove(extension);
    name = name.trimmed();
    if (name.isEmpty())
        return {};
    return name + (table ? u".csv"_s : u".md"_s);
}

} // namespace talvane
