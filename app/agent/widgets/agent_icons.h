#pragma once

#include <QIcon>

namespace talvane {

/// The line icons of the agent pages (see kitPainting::strokedLineIcon).
enum class AgentIcon { back, folder, share, document, trash, checkCircle };

[[nodiscard]] QIcon agentIcon(AgentIcon icon);

} // namespace talvane
