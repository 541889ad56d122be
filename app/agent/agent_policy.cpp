#include "agent/agent_policy.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace talvane {

bool AgentPolicy::isContinue(QStringView text)
{
    static const QRegularExpression trailingMarks(u"[。.!！]+$"_s);
    static constexpr std::array<QStringView, 6> words{u"继续", u"繼續",     u"继续任务",
                                                      u"繼續任務", u"continue", u"resume"};
    QString normalized = text.trimmed().toString().toLower();
    normalized.remove(trailingMarks);
    return std::find(words.begin(), words.end(), QStringView(normalized)) != words.end();
}

} // namespace talvane
