#pragma once

#include "agent/agent_chat_request.h"
#include "agent/agent_presentation.h"
#include "agent/agent_task.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QPushButton;

namespace talvane {

class AgentTextBlock;
class ChatStore;

/// The action bar under an unfinished agent task: one recovery button, whose
/// action comes from the task's failure, from agent mode and from what the
/// user has just fixed, and a refine button that adds an instruction to the
/// task and resumes it. The bar never runs a task itself: resuming and
/// returning to the chat go through its owner's callbacks, and the pages it
/// opens are the application's (AgentPages).
///
/// Its state (busy, the last error, the action chosen after a fix) belongs to
/// one task: a task with another id resets it. While an action or a refine
/// runs, and while any agent run is active, its buttons are disabled. Shows
/// nothing for a completed task. GUI thread only.
class AgentTaskActions final : public QWidget
{
    Q_OBJECT

public:
    struct Callbacks
    {
        /// Resumes the task; absent when it cannot be resumed from here.
        std::function<void()> onResume;
        /// Goes back to the chat at the task.
        std::function<void(AgentChatRequest)> onChat;
        /// Opens the agent settings page; the request it closed with, if any.
        std::function<QCoro::Task<std::optional<AgentChatRequest>>()> onSettings;
    };
    /// Asks for a refine instruction: the trimmed text, or none when cancelled.
    using InstructionPrompt = std::function<QCoro::Task<std::optional<QString>>(QWidget *context)>;

    explicit AgentTaskActions(QWidget *parent = nullptr);
    /// Over a given store (tests).
    explicit AgentTaskActions(ChatStore &store, QWidget *parent = nullptr);

    /// Shows the bar for `task`; `retry` when the chat's provider or model no
    /// longer match the task's.
    void setTask(const AgentTask &task, Callbacks callbacks, bool retry);
    /// Replaces the instruction dialog (tests).
    void setInstructionPrompt(InstructionPrompt prompt);

    /// The action the recovery button offers now.
    [[nodiscard]] AgentRecoveryAction action() const;
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    /// "agent-recovery-action" and "agent-refine" (hidden when not offered).
    [[nodiscard]] QPushButton *recoveryButton() const { return m_recovery; }
    [[nodiscard]] QPushButton *refineButton() const { return m_refine; }
    /// The hint above the buttons ("" when none).
    [[nodiscard]] QString hint() const;

    /// The action offered for `task`: agent mode off asks to switch it on; a
    /// changed model resumes (a retry); else `next` or the task's own
    /// recovery. Resuming without `canResume` returns to the chat instead, and
    /// a model change for a task without topic opens the service instead.
    [[nodiscard]] static AgentRecoveryAction chooseAction(const AgentTask &task, bool agentMode,
                                                          bool retry,
                                                          std::optional<AgentRecoveryAction> next,
                                                          bool canResume);

    /// Carries out one recovery action.
    QCoro::Task<> open(AgentRecoveryAction action);
    /// Asks for an instruction, stores it on the task and resumes.
    QCoro::Task<> refine();

    /// The refine dialog: a multi-line field (at most 4000 characters) whose
    /// confirm button stays disabled while it holds only white space.
    static QCoro::Task<std::optional<QString>> askInstruction(QWidget *context);

private:
    void rebuild();
    void finish();
    [[nodiscard]] bool runActive() const;

    ChatStore &m_store;
    AgentTask m_task;
    Callbacks m_callbacks;
    bool m_retry = false;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<AgentRecoveryAction> m_next;
    InstructionPrompt m_prompt;
    AgentTextBlock *m_hint;
    AgentTextBlock *m_errorText;
    QPushButton *m_refine;
    QPushButton *m_recovery;
};

} // namespace talvane
