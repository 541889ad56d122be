#pragma once

#include <QString>

#include <QCoro/QCoroTask>

namespace talvane {

/// Asks a phone host to keep the application running while an agent run works
/// ("quenmoor/agent_background": "begin" with {"title"}, "end"). Every failure
/// is ignored, a missing handler included, so on the desktop, where nobody
/// serves the channel, both calls do nothing. GUI thread only.
class AgentBackground final
{
public:
    AgentBackground() = delete;

    static constexpr const char *channelName = "quenmoor/agent_background";

    [[nodiscard]] static QCoro::Task<> acquire(QString title);
    [[nodiscard]] static QCoro::Task<> release();
};

} // namespace talvane
