/*
 * Judges an agent run from plain values: whether its last steps got anywhere, how many output
 * tokens a request may use, and whether a chat message is a continue command. Step records are
 * compared as text that is built the same way for equal content, so the order of map keys makes no
 * difference. Nothing is kept between calls.
 */
#include "agent/agent_policy.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// JSON text with map keys sorted at any depth; lists element by element.
std::string canonical(const Json &value)
{
    if (value.is_object()) {
        std::vector<std::string> keys;
        for (auto it = value.begin(); it != value.end(); ++it)
            keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        std::string out = "{";
        for (const std::string &key : keys) {
            if (out.size() > 1)
                out += ',';
            // The key is dumped as JSON too, so quotes inside it are escaped and cannot be
            // mistaken for structure. For example {"b":1,"a":[2]} becomes {"a":[2],"b":1}.
            out += Json(key).dump() + ':' + canonical(value.at(key));
        }
        return out + '}';
    }
    if (value.is_array()) {
        std::string out = "[";
        for (const Json &element : value) {
            if (out.size() > 1)
                out += ',';
            out += canonical(element);
        }
        return out + ']';
    }
    return value.dump();
}

std::string stepText(const Json &step)
{
    const std::string name = step.is_object() && step.contains("name") && step["name"].is_string()
                                 ? step["name"].get<std::string>()
                                 : std::string();
    // Missing arguments become null, so a step without them equals one that holds an explicit
    // null.
    const Json arguments = step.is_object() && step.contains("arguments") ? step["arguments"] : Json();
    return name + ":" + canonical(arguments);
}

bool failed(const Json &step)
{
    return step.is_object() && step.contains("status") && step["status"] == "failed";
}

} // namespace

bool AgentPolicy::repeating(const std::vector<Json> &steps)
{
    if (steps.size() < 3)
        return false;
    const Json &a = steps[steps.size() - 3];
    const Json &b = steps[steps.size() - 2];
    const Json &c = steps[steps.size() - 1];
    // Three failures count even when their tools or arguments differ; otherwise the statuses play
    // no part and the texts must match.
    if (failed(a) && failed(b) && failed(c))
        return true;
    const std::string first = stepText(a);
    return first == stepText(b) && first == stepText(c);
}

int AgentPolicy::initialOutput(int window)
{
    return std::clamp(window / 4, 4096, 16384);
}

int AgentPolicy::maximumOutput(int window)
{
    // Never below initialOutput for the same window: a window of 32768 gives 8192 there and 16384
    // here.
    return std::clamp(window / 2, 4096, 65536);
}

bool AgentPolicy::isContinue(QStringView text)
{
    static const QRegularExpression trailingMarks(u"[。.!！]+$"_s);
    static constexpr std::array<QStringView, 6> words{u"继续",     u"繼續",     u"继续任务",
                                                      u"繼續任務", u"continue", u"resume"};
    // Trimming comes before the marks are removed, so " Continue!! " matches, while "continue !"
    // keeps its inner space and does not.
    QString normalized = text.trimmed().toString().toLower();
    normalized.remove(trailingMarks);
    return std::find(words.begin(), words.end(), QStringView(normalized)) != words.end();
}

} // namespace talvane
