#pragma once

#include "agent/agent_task.h"
#include "agent/agent_web_reader.h"
#include "api/model_tool_turn.h"
#include "core/json.h"
#include "search/search_client.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace talvane {

class AgentStore;
class ChatStore;

/// Checks and runs one agent tool call for a task, collecting its evidence
/// into the task's sources (at most 40, one per address or label) and its
/// result files into the task's artifacts; the caller saves the task.
///
/// Rejections are FormatError with short fixed English texts ("Tool", "Search
/// disabled", "Argument", "Search not configured", "Search key", "Project not
/// authorized", "Document", "Document not authorized", "Offset", and those of
/// the store, the encoders and the page reader); failures of the search client
/// and the database pass through; the check callback's failure (pause, time
/// limit) passes through too. None of these texts is meant for the model.
///
/// One call at a time (the caller awaits each). The executor must outlive a
/// running call. GUI thread only.
class AgentToolExecutor final
{
public:
    struct Options
    {
        AgentWebReader::Options reader;
        SearchClient::Timeouts search;
    };

    static constexpr qsizetype maxSources = 40;
    static constexpr qsizetype documentPage = 8000;

    /// `check` throws when the run must stop (paused or out of time); it is
    /// called between the steps of a call.
    AgentToolExecutor(ChatStore &chat, AgentStore &store, std::function<void()> check, Options options);

    /// Runs `call` (step `stepIndex` of the task) and answers the result map
    /// sent back to the model.
    [[nodiscard]] QCoro::Task<Json> execute(std::shared_ptr<AgentTask> task, ModelToolCall call,
                                            int stepIndex);

    /// Cancels the web search or page read in progress, if any.
    void cancel();

    // The tools' handlers (see agentToolRegistry); arguments already checked
    // against the tool's schema names.
    [[nodiscard]] QCoro::Task<Json> searchWeb(std::shared_ptr<AgentTask> task, Json arguments,
                                              int stepIndex);
    [[nodiscard]] QCoro::Task<Json> readWebpage(std::shared_ptr<AgentTask> task, Json arguments,
                                                int stepIndex);
    [[nodiscard]] QCoro::Task<Json> searchProject(std::shared_ptr<AgentTask> task, Json arguments,
                                                  int stepIndex);
    [[nodiscard]] QCoro::Task<Json> readProjectDocument(std::shared_ptr<AgentTask> task, Json arguments,
                                                        int stepIndex);
    [[nodiscard]] QCoro::Task<Json> saveArtifact(std::shared_ptr<AgentTask> task, Json arguments,
                                                 int stepIndex);

    /// Adds a piece of evidence to the task: a source with the same "url" (or,
    /// without one, the same "label") is kept, and refreshed only by a page
    /// read ("read" true: new excerpt); a new one is dropped once the task
    /// holds 40.
    static void addSource(AgentTask &task, Json source);

private:
    ChatStore &m_chat;
    AgentStore &m_store;
    std::function<void()> m_check;
    Options m_options;
    std::shared_ptr<SearchClient> m_search;
    std::shared_ptr<AgentWebReader> m_reader;
};

} // namespace talvane
