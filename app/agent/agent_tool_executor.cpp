/*
 * Turns one tool call from the agent model into a JSON answer. execute checks the call against its
 * registry definition and runs the handler whose member pointer that definition holds. The
 * handlers check the argument values, do the work and record what they found in the task through
 * addSource, while the returned JSON goes back to the caller. m_search and m_reader hold the
 * client in use during a call so that cancel can reach it. m_check runs between steps, and its
 * exception ends the call.
 */
#include "agent/agent_tool_executor.h"

#include "agent/agent_store.h"
#include "agent/agent_tools.h"
#include "core/chat_store.h"
#include "core/database.h"
#include "core/knowledge_source.h"
#include "core/project_store.h"

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

[[noreturn]] void refuse(const char *message)
{
    throw FormatError(QString::fromLatin1(message));
}

// The text argument rule: text, not blank, at most the schema's maxLength
// UTF-16 units; answered untrimmed.
QString textArgument(const Json &arguments, const char *name, qsizetype maxLength)
{
    const auto it = arguments.find(name);
    // The type test must come before get, which throws the JSON library's own error on a value
    // that is not a string.
    if (it == arguments.end() || !it->is_string())
        refuse("Argument");
    const QString text = QString::fromStdString(it->get<std::string>());
    // The trimmed copy serves the blank test alone. Length counts the spaces too: 498 letters and
    // 3 spaces are 501 units and fail a limit of 500.
    if (text.trimmed().isEmpty() || text.size() > maxLength)
        refuse("Argument");
    return text;
}

// Reads the limit from the registry, so the check and the schema sent to the model cannot drift
// apart. `tool` must be a registered name and `argument` a property with a maxLength; the pointer
// is used without a null test.
qsizetype maxLengthOf(const QString &tool, const char *argument)
{
    const AgentToolDefinition *definition = agentTool(tool);
    return qsizetype(definition->properties.at(argument).at("maxLength").get<qint64>());
}

} // namespace

// Both stores are kept by reference and must outlive the executor.
AgentToolExecutor::AgentToolExecutor(ChatStore &chat, AgentStore &store, std::function<void()> check,
                                     Options options)
    : m_chat(chat), m_store(store), m_check(std::move(check)), m_options(std::move(options))
{
}

void AgentToolExecutor::cancel()
{
    // Held here: a call resumed by the cancel may end and drop its client.
    const std::shared_ptr<SearchClient> search = m_search;
    // Both pointers are copied before either cancel, since a handler resumed by the first one
    // resets its member.
    const std::shared_ptr<AgentWebReader> reader = m_reader;
    if (search)
        search->cancel();
    if (reader)
        reader->cancel();
}

QCoro::Task<Json> AgentToolExecutor::execute(std::shared_ptr<AgentTask> task, ModelToolCall call,
                                             int stepIndex)
{
    m_check();
    const AgentToolDefinition *tool = agentTool(call.name);
    // The order matters: a null `tool` must end the test before requiresProject is read, and the
    // loops below need an object.
    if (!tool || call.argumentError || !call.arguments.is_object()
        || (tool->requiresProject && !task->projectId))
        refuse("Tool");
    // Enforces the schema's "additionalProperties": false; a name the tool does not declare
    // refuses the whole call.
    for (auto it = call.arguments.begin(); it != call.arguments.end(); ++it) {
        if (!tool->properties.contains(it.key()))
            refuse("Tool");
    }
    // Tests presence alone; types and values are left to the handler.
    for (const QString &name : tool->required) {
        if (!call.arguments.contains(name.toStdString()))
            refuse("Tool");
    }
    // Read again at call time, because the setting may have changed since the tools were offered.
    // A missing setting counts as disabled.
    if (tool->requiresSearch && m_chat.setting(u"search_enabled"_s).value_or(QString()) != u"1"_s)
        refuse("Search disabled");
    m_check();
    Json arguments = std::move(call.arguments);
    // `tool` points into the static registry, so it stays valid while the handler is suspended.
    Json result = co_await (this->*(tool->handler))(std::move(task), std::move(arguments), stepIndex);
    co_return result;
}

QCoro::Task<Json> AgentToolExecutor::searchWeb(std::shared_ptr<AgentTask> task, Json arguments, int)
{
    const QString query = textArgument(arguments, "query", maxLengthOf(u"search_web"_s, "query"));
    const std::optional<SearchProviderConfig> service = m_chat.selectedSearchProvider();
    if (!service)
        refuse("Search not configured");
    // A copy to give away; *service is still needed to build the client after the wait.
    SearchProviderConfig config = *service;
    const std::optional<QString> key = co_await m_chat.searchApiKey(std::move(config));
    if (!key || key->isEmpty())
        refuse("Search key");
    // The run may have been paused while the key was fetched, so this comes before any request
    // starts.
    m_check();

    auto client = std::make_shared<SearchClient>(*service, *key);
    client->setTimeouts(m_options.search);
    // From here until the reset below, cancel can reach this search.
    m_search = client;
    std::optional<SearchResult> result;
    std::exception_ptr failure;
    try {
        QString text = query;
        result = co_await client->search(std::move(text));
    } catch (...) {
        // Kept rather than rethrown here, so that success and failure share the cleanup below.
        // Past the rethrow, `result` therefore holds a value.
        failure = std::current_exception();
    }
    client->cancel();
    m_search.reset();
    if (failure)
        std::rethrow_exception(failure);
    m_check();

    Json sources = Json::array();
    for (const SearchSource &source : std::as_const(result->sources)) {
        Json found = Json::object();
        found["label"] = source.url.toStdString();
        const Json fields = source.toJson();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            found[it.key()] = it.value();
        // The task gets a copy, as `found` is moved into the answer next. The model receives the
        // source even when addSource drops it as a duplicate or over the limit.
        addSource(*task, found);
        sources.push_back(std::move(found));
    }
    co_return Json{{"sources", sources}};
}

QCoro::Task<Json> AgentToolExecutor::readWebpage(std::shared_ptr<AgentTask> task, Json arguments, int)
{
    const QString url = textArgument(arguments, "url", maxLengthOf(u"read_webpage"_s, "url"));
    auto reader = std::make_shared<AgentWebReader>(m_options.reader);
    m_reader = reader;
    Json page;
    std::exception_ptr failure;
    try {
        QString address = url;
        page = co_await reader->read(std::move(address));
        // Inside the try, so that a stop noticed after loading still cancels and releases the
        // reader before it is rethrown.
        m_check();
    } catch (...) {
        failure = std::current_exception();
    }
    reader->cancel();
    m_reader.reset();
    if (failure)
        std::rethrow_exception(failure);

    Json source = Json::object();
    // page["url"] is the address after redirects. If a search already stored that address,
    // addSource replaces its excerpt with the page text because "read" is true.
    source["label"] = page["url"];
    source["title"] = page["url"];
    source["url"] = page["url"];
    source["excerpt"] = page["text"];
    source["read"] = true;
    addSource(*task, std::move(source));
    co_return page;
}

QCoro::Task<Json> AgentToolExecutor::searchProject(std::shared_ptr<AgentTask> task, Json arguments, int)
{
    const QString query = textArgument(arguments, "query", maxLengthOf(u"search_project"_s, "query"));
    ProjectStore projects(m_chat);
    if (!projects.project(task->projectId))
        refuse("Project not authorized");
    // The registry marks this tool requiresProject, so execute has already refused a task without
    // a project id.
    const QList<KnowledgeSource> excerpts = projects.retrieveKnowledge(*task->projectId, query);
    m_check();

    Json sources = Json::array();
    // Each excerpt takes two forms: the task's source with document id and chunk, and the
    // excerpt's own JSON plus the label for the model.
    for (const KnowledgeSource &excerpt : excerpts) {
        Json source = Json::object();
        source["documentId"] = excerpt.documentId;
        source["chunk"] = excerpt.chunk;
        source["label"] = excerpt.label().toStdString();
        source["title"] = excerpt.name.toStdString();
        source["excerpt"] = excerpt.text.toStdString();
        addSource(*task, std::move(source));
        Json result = excerpt.toJson();
        result["label"] = excerpt.label().toStdString();
        sources.push_back(std::move(result));
    }
    co_return Json{{"sources", sources}};
}

QCoro::Task<Json> AgentToolExecutor::readProjectDocument(std::shared_ptr<AgentTask> task, Json arguments,
                                                         int)
{
    const std::optional<qint64> documentId = arguments.contains("document_id")
                                                 ? jsonInt64(arguments["document_id"])
                                                 : std::nullopt;
    // A missing offset means 0, but one that jsonInt64 gives no value for is refused instead of
    // starting at the top.
    const std::optional<qint64> offset = arguments.contains("offset") ? jsonInt64(arguments["offset"])
                                                                      : qint64(0);
    if (!task->projectId || !documentId || !offset || *offset < 0)
        refuse("Document");

    // Matching project_id as well keeps a document of another project out of reach; it is refused
    // just like an id that does not exist.
    Statement query = m_chat.db().prepare(
        "SELECT name, content FROM knowledge_documents WHERE id = ?1 AND project_id = ?2 LIMIT 1");
    query.bindAll(*documentId, *task->projectId);
    if (!query.step())
        refuse("Document not authorized");
    const QString name = query.text(0);
    const QString content = query.text(1);
    // An offset equal to the length passes and gives an empty last page.
    if (*offset > content.size())
        refuse("Offset");
    const QString text = content.mid(*offset, documentPage);
    m_check();

    // Document 12 read from 8000 gets "D12@8000". Each page is thus its own source, and reading
    // the same page again adds none.
    const QString label = u"D"_s + QString::number(*documentId) + u'@' + QString::number(*offset);
    Json source = Json::object();
    source["documentId"] = *documentId;
    source["label"] = label.toStdString();
    source["title"] = name.toStdString();
    source["excerpt"] = text.toStdString();
    addSource(*task, std::move(source));

    // With 20000 units of content, offset 8000 ends at 16000, which becomes next_offset; offset
    // 16000 ends at 20000 and answers null, meaning no more pages.
    const qint64 end = *offset + text.size();
    Json page = Json::object();
    page["label"] = label.toStdString();
    page["name"] = name.toStdString();
    page["text"] = text.toStdString();
    page["next_offset"] = end < content.size() ? Json(end) : Json(nullptr);
    co_return page;
}

QCoro::Task<Json> AgentToolExecutor::saveArtifact(std::shared_ptr<AgentTask> task, Json arguments,
                                                  int stepIndex)
{
    const QString name = textArgument(arguments, "name", maxLengthOf(u"save_artifact"_s, "name"));
    const QString content = textArgument(arguments, "content",
                                         maxLengthOf(u"save_artifact"_s, "content"));
    // The step index becomes the stem handed to the store along with the file name.
    QString stem = QString::number(stepIndex);
    QString fileName = name;
    QString text = content;
    const Json record = co_await m_store.writeArtifact(std::move(task), std::move(stem),
                                                       std::move(fileName), std::move(text));
    // Answers the name from the store's record, not the one the model asked for.
    co_return Json{{"saved", record["name"]}};
}

void AgentToolExecutor::addSource(AgentTask &task, Json source)
{
    // Web sources are matched by address and project excerpts by label; an entry lacking the
    // chosen key never matches.
    const bool hasUrl = source.contains("url");
    const char *key = hasUrl ? "url" : "label";
    for (Json &existing : task.sources) {
        if (existing.is_object() && existing.contains(key) && source.contains(key)
            && existing[key] == source[key]) {
            // A later search hit leaves the stored entry alone, so a short excerpt cannot
            // overwrite page text already read.
            if (source.value("read", false) == true) {
                existing["read"] = true;
                existing["excerpt"] = source["excerpt"];
            }
            // Returns before the limit is tested, so a full list can still have an entry
            // refreshed.
            return;
        }
    }
    if (qsizetype(task.sources.size()) < maxSources)
        task.sources.push_back(std::move(source));
}

} // namespace talvane
