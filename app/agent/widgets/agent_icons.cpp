/*
 * Supplies the line icons as SVG fragments, which agentIcon passes to the shared stroke renderer
 * to make a QIcon. The fragments hold geometry only, with no colour or line width.
 */
#include "agent/widgets/agent_icons.h"

#include "ui/kit_painting.h"

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// The shapes stay between 3 and 21 on both axes; a new one should do the same to match the others
// in size.
QString shapes(AgentIcon icon)
{
    switch (icon) {
    case AgentIcon::back:
        return u"<path d='M15 4.5 7.5 12 15 19.5'/>"_s;
    case AgentIcon::folder:
        return u"<path d='M3 6.5A1.5 1.5 0 0 1 4.5 5h4.5l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9a1.5 1.5 0 0 "
               u"1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18z'/>"_s;
    case AgentIcon::share:
        return u"<path d='M12 15V3.5M7.5 8 12 3.5 16.5 8'/><path d='M8 11H5.5v9.5h13V11H16'/>"_s;
    case AgentIcon::document:
        return u"<path d='M6 3h8l4.5 4.5V21H6z'/><path d='M14 3v4.5h4.5M9 12.5h6M9 16h6'/>"_s;
    case AgentIcon::trash:
        return u"<path d='M4 6.5h16M9.5 6.5V4h5v2.5M6.5 6.5l1 13.5h9l1-13.5M10 10.5v6M14 10.5v6'/>"_s;
    case AgentIcon::checkCircle:
        return u"<circle cx='12' cy='12' r='9'/><path d='M8 12.5l2.8 2.8L16.5 9.5'/>"_s;
    }
    // The switch has no default, so the compiler can warn about an icon without a case. Getting
    // here is undefined behaviour in a release build.
    Q_UNREACHABLE();
}

} // namespace

QIcon agentIcon(AgentIcon icon)
{
    return kitPainting::strokedLineIcon(shapes(icon));
}

} // namespace talvane
