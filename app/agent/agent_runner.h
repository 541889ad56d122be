#pragma once

#include "agent/agent_store.h"
#include "agent/agent_task.h"
#include "agent/agent_tool_executor.h"
#include "api/model_api_client.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace talvane {

class AppPreferences;

/// Works an agent task forward: one non-streamed model turn at a time with the
/// agent tools offered, the requested tool calls run one by one, their results
/// fed back, until the model answers without tools, a limit is reached, the
/// user pauses, or something fails. The task is saved after every step, so
/// screens can follow it and an interrupted task resumes where it stood.
///
/// Only one run in the process at a time (`active`). Per run: 300 s, 12 model
/// requests (tools off from the 12th), 24 tool calls, 40 s per call, two
/// retries of a failed request (after 1 s and 2 s). Every stop is recorded on
/// the task itself (status, error, errorCode), saved and announced; `run`
/// completes normally then.
///
/// A change notifier: `changed` after every change of its task (not after
/// `dispose`); AgentUpdates::instance() carries the task of every runner's
/// changes. The runner may be destroyed while a run is going: that pauses the
/// run, which then ends on its own at its next step and still records its
/// stop. GUI thread only.
class AgentRunner final : public QObject
{
    Q_OBJECT

public:
    /// The run's limits and the clients' settings; tests shorten them.
    struct Limits
    {
        std::chrono::milliseconds runTime{std::chrono::seconds(300)};
        std::chrono::milliseconds toolCall{std::chrono::seconds(40)};
        /// One of the ten steps of a one-second retry wait.
        std::chrono::milliseconds backoffStep{100};
        std::optional<ModelApiClient::Timeouts> modelTimeouts;
        AgentToolExecutor::Options tools;
    };

    static constexpr int maxRequests = 12;
    static constexpr int maxToolRequests = 11;
    static constexpr int maxCalls = 24;
    static constexpr int maxRetries = 2;

    /// The agent instructions put after the chat's system prompt.
    static const QString &instructions();

    /// A runner over `store`, reading agent mode and the agent context window
    /// from `preferences`.
    explicit AgentRunner(AgentStore store, QObject *parent = nullptr);
    AgentRunner(AgentStore store, AppPreferences &preferences, QObject *parent = nullptr);
    ~AgentRunner() override;

    void setLimits(Limits limits);

    /// Runs `task` until it stops; the outcome is in the task. A completed
    /// task returns at once, untouched. Throws ApiException (kind other, the
    /// text of "i18n.agent_busy") while another run is active, leaving `task`
    /// as it was, and the failure of saving the stop when the stop cannot be
    /// stored (after the clean-up).
    [[nodiscard]] QCoro::Task<> run(std::shared_ptr<AgentTask> task);

    /// Cancels the running model request and tool; the run stops "paused" at
    /// its next check. Safe at any time.
    void pause();

    /// No more `changed` notifications; pauses a run. `AgentUpdates` still
    /// receives the task.
    void dispose();

    /// The task of the current or last run; null before the first.
    [[nodiscard]] std::shared_ptr<AgentTask> task() const;

    /// The runner whose run is going now; null when none runs.
    [[nodiscard]] static AgentRunner *active();

    struct State;

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<State> m_state;
};

} // namespace talvane
