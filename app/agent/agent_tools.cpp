/*
 * Keeps the one table that describes the agent's tools, from which the model's schemas, the
 * interface labels and the executor's checks are all drawn. makeRegistry fills it on first use and
 * it stays unchanged after that. agentTool looks up a single entry, while agentTools filters the
 * table by what the task can use and turns each remaining entry into a schema. Changing an entry
 * here therefore changes both what the model is told and what the executor accepts.
 */
#include "agent/agent_tools.h"

#include "agent/agent_tool_executor.h"
#include "i18n/i18n.h"

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// The executor reads this maxLength back to check the argument, so it is a real limit and not just
// a hint to the model.
Json textProperty(int maxLength)
{
    return Json{{"type", "string"}, {"maxLength", maxLength}};
}

// Entries are filled by position. The two flags stand side by side, requiresProject first and then
// requiresSearch, so swapping them would still compile.
std::vector<std::pair<QString, AgentToolDefinition>> makeRegistry()
{
    std::vector<std::pair<QString, AgentToolDefinition>> tools;
    tools.emplace_back(
        u"search_web"_s,
        AgentToolDefinition{
            u"Search public web sources. Do not include private project text in queries."_s,
            u"i18n.agent_tool_search"_s,
            Json{{"query", textProperty(500)}},
            {u"query"_s},
            false,
            true,
            &AgentToolExecutor::searchWeb});
    // Not marked requiresSearch, so pages can be read while web search is turned off.
    tools.emplace_back(
        u"read_webpage"_s,
        AgentToolDefinition{
            u"Read a public HTTPS page, up to 10000 characters. No login or JavaScript interaction."_s,
            u"i18n.agent_tool_read"_s,
            Json{{"url", textProperty(4096)}},
            {u"url"_s},
            false,
            false,
            &AgentToolExecutor::readWebpage});
    tools.emplace_back(
        u"search_project"_s,
        AgentToolDefinition{
            u"Find relevant excerpts in the authorized project, returning document IDs and source labels."_s,
            u"i18n.agent_tool_project"_s,
            Json{{"query", textProperty(500)}},
            {u"query"_s},
            true,
            false,
            &AgentToolExecutor::searchProject});
    // `offset` is left out of the required list, and the handler then starts at 0. The 8000 in the
    // text must agree with AgentToolExecutor::documentPage.
    tools.emplace_back(
        u"read_project_document"_s,
        AgentToolDefinition{u"Read an authorized project document in pages of up to 8000 characters."_s,
                            u"i18n.agent_tool_document"_s,
                            Json{{"document_id", Json{{"type", "integer"}}},
                                 {"offset", Json{{"type", "integer"}, {"minimum", 0}}}},
                            {u"document_id"_s},
                            true,
                            false,
                            &AgentToolExecutor::readProjectDocument});
    tools.emplace_back(
        u"save_artifact"_s,
        AgentToolDefinition{
            u"Save a real local file. Name must end in .md, .pdf, .docx, .csv or .xlsx. Supply Markdown "
            u"content "
            "for MD/PDF/Word, or valid quoted CSV content for CSV/Excel. No binary, Base64 or raw XML."_s,
            u"i18n.agent_tool_save"_s,
            Json{{"name", textProperty(100)}, {"content", textProperty(40000)}},
            {u"name"_s, u"content"_s},
            false,
            false,
            &AgentToolExecutor::saveArtifact});
    return tools;
}

} // namespace

// The name is passed in because it is stored beside the definition in the registry, not inside it.
Json AgentToolDefinition::schema(const QString &name) const
{
    // Starts as an array, so a tool without required arguments would give [] rather than null.
    Json requiredList = Json::array();
    for (const QString &r : required)
        requiredList.push_back(r.toStdString());
    Json parameters = Json::object();
    parameters["type"] = "object";
    parameters["properties"] = properties;
    parameters["required"] = requiredList;
    parameters["additionalProperties"] = false;
    Json out = Json::object();
    out["name"] = name.toStdString();
    out["description"] = description.toStdString();
    out["parameters"] = parameters;
    return out;
}

const std::vector<std::pair<QString, AgentToolDefinition>> &agentToolRegistry()
{
    // Built once, on the first call. Since the vector is const and lives until exit, the pointers
    // agentTool hands out stay valid.
    static const std::vector<std::pair<QString, AgentToolDefinition>> registry = makeRegistry();
    return registry;
}

// An exact, case-sensitive match; callers must handle null, as the name may come from the model.
const AgentToolDefinition *agentTool(const QString &name)
{
    for (const auto &[toolName, definition] : agentToolRegistry()) {
        if (toolName == name)
            return &definition;
    }
    return nullptr;
}

Json agentTools(bool hasProject, bool searchAvailable)
{
    Json out = Json::array();
    for (const auto &[name, definition] : agentToolRegistry()) {
        // With neither project nor search, read_webpage and save_artifact remain. Leaving a tool
        // out does not stop the model from naming it, so execute tests the same conditions again.
        if ((definition.requiresProject && !hasProject)
            || (definition.requiresSearch && !searchAvailable))
            continue;
        out.push_back(definition.schema(name));
    }
    return out;
}

QString agentToolLabel(const QString &name)
{
    const AgentToolDefinition *tool = agentTool(name);
    return T(tool ? tool->labelKey : u"i18n.agent_tool_unknown"_s);
}

} // namespace talvane
