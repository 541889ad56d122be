#pragma once

#include "agent/agent_chat_request.h"
#include "agent/widgets/agent_page.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

class AgentSwitch;
class AppPreferences;
class IosLabel;
class IosRow;

/// The agent settings page: the agent-mode switch, the agent's context window
/// and the task history. A request to go back to a task's chat, coming up from
/// a task page through the history, closes this page with that request too.
/// The page follows the preferences: the switch always shows the stored
/// value. GUI thread only.
class AgentSettingsScreen final : public AgentPage
{
    Q_OBJECT

public:
    explicit AgentSettingsScreen(QWidget *parent = nullptr);
    /// Over given preferences (tests).
    explicit AgentSettingsScreen(AppPreferences &preferences, QWidget *parent = nullptr);

    /// Pushes the page in the navigator that holds `context` and completes
    /// with the request it closed with, if any.
    static QCoro::Task<std::optional<AgentChatRequest>> open(QWidget *context);

    [[nodiscard]] AgentSwitch *agentSwitch() const { return m_switch; }
    [[nodiscard]] IosRow *historyRow() const { return m_history; }
    [[nodiscard]] bool saving() const { return m_saving; }
    /// The failure line's text; "" when none is shown.
    [[nodiscard]] QString error() const;

    /// Stores agent mode on or off; a second call while one is stored is ignored.
    void toggle(bool on);
    /// Opens the task history; a request from it closes this page with it.
    QCoro::Task<> openHistory();

private:
    void refresh();

    AppPreferences &m_preferences;
    bool m_saving = false;
    AgentSwitch *m_switch;
    IosRow *m_context;
    IosRow *m_history;
    IosLabel *m_error;
};

} // namespace talvane
