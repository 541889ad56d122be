/*
 * Turns a task and its JSON step and request records into the short texts shown for them, and
 * picks the recovery to offer after a failure. Records are read through member and text, which
 * answer null or none for a missing or wrongly typed value, so each function falls through to a
 * default instead of throwing. A task's stored status is checked against the active runner,
 * because a record can still say "running" when nothing runs it.
 */
#include "agent/agent_presentation.h"

#include "agent/agent_runner.h"
#include "agent/agent_tools.h"
#include "i18n/i18n.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// `object[member]` when `object` is an object holding it, else null.
const Json &member(const Json &object, const char *name)
{
    // Static, so that the reference returned for a missing member outlives the call. A found
    // member is a reference into the object, which the caller must keep alive and unchanged.
    static const Json none;
    if (!object.is_object())
        return none;
    const auto found = object.find(name);
    return found == object.end() ? none : *found;
}

std::optional<QString> text(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

/// The member as text; "" when absent or not text.
QString textOf(const Json &object, const char *name)
{
    return text(member(object, name)).value_or(QString());
}

// Null when the task has made no request. The pointer holds only until the task's requests change.
const Json *lastRequest(const AgentTask &task)
{
    return task.requests.empty() ? nullptr : &task.requests.back();
}

// A character outside the basic plane, such as an emoji, counts once here but twice in
// QString::size().
qsizetype codePoints(const QString &value)
{
    return value.toUcs4().size();
}

/// White space runs become one space; more than 140 code points are cut to
/// 140 and an ellipsis.
QString shortSubject(const QString &subject)
{
    static const QRegularExpression space(u"\\s+"_s);
    QString simple = QString(subject).replace(space, u" "_s).trimmed();
    const QList<uint> points = simple.toUcs4();
    constexpr qsizetype limit = 140;
    if (points.size() <= limit)
        return simple;
    // Cutting the code points rather than the UTF-16 units keeps a surrogate pair whole. A cut
    // subject is 141 code points long with its ellipsis.
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), limit) + u'…';
}

// The subject is what the tool was asked about, taken from its arguments. A project document is
// the exception: its name comes from the result, so it appears only once the step has one. Tools
// not listed have no subject.
std::optional<QString> subjectOf(const QString &tool, const Json &arguments, const Json &result)
{
    if (tool == u"search_web" || tool == u"search_project")
        return text(member(arguments, "query"));
    if (tool == u"read_webpage") {
        const std::optional<QString> url = text(member(arguments, "url"));
        if (!url)
            return std::nullopt;
        const QUrl parsed(*url, QUrl::StrictMode);
        // Only the host is shown. Text such as "docs/page" parses as a relative address without a
        // host and gives no subject.
        if (!parsed.isValid() || parsed.host().isEmpty())
            return std::nullopt;
        return parsed.host();
    }
    if (tool == u"read_project_document")
        return text(member(result, "name"));
    if (tool == u"save_artifact")
        return text(member(arguments, "name"));
    return std::nullopt;
}

} // namespace

QString agentRecoveryActionName(AgentRecoveryAction action)
{
    // Indexed by the enum's numeric value: the names must stay in the order of
    // AgentRecoveryAction, and a new value needs its name here, or the lookup reads past the end.
    static const char *const names[] = {"resume", "context", "service", "model", "chat", "settings"};
    return u"AgentRecoveryAction."_s + QLatin1StringView(names[int(action)]);
}

QString agentStatus(const AgentTask &task)
{
    if (task.status == u"completed")
        return T(task.finishNotice ? u"i18n.agent_partial_status"_s : u"i18n.agent_completed"_s);
    if (task.status == u"failed")
        return T(u"i18n.agent_failed_status"_s);
    if (task.status == u"running") {
        const AgentRunner *active = AgentRunner::active();
        // Tasks are matched by id, not by address, so a separate copy of the running task's record
        // also counts as running.
        const bool alive = active && active->task() && active->task()->id == task.id;
        return T(alive ? u"i18n.agent_running"_s : u"i18n.agent_interrupted"_s);
    }
    // Any other status, an unknown one included, reads as paused.
    return T(u"i18n.agent_paused"_s);
}

QString agentStepStatus(const Json &step, bool running)
{
    const QString status = textOf(step, "status");
    if (status == u"completed")
        return T(u"i18n.agent_completed"_s);
    if (status == u"failed")
        return T(u"i18n.agent_failed_status"_s);
    if (status == u"skipped") {
        // A skipped step whose result carries this code gets its own text, apart from steps that
        // were skipped for other reasons.
        const bool updated = textOf(member(step, "result"), "code") == u"task_updated";
        return T(updated ? u"i18n.agent_step_updated"_s : u"i18n.agent_skipped"_s);
    }
    if (status == u"running")
        return T(running ? u"i18n.agent_running"_s : u"i18n.agent_interrupted"_s);
    return T(u"i18n.agent_pending"_s);
}

QString agentActivity(const AgentTask &task)
{
    // Checked before the pending calls and requests, so a ready final answer wins over whatever
    // they still say.
    if (task.finalReady)
        return T(u"i18n.agent_saving_result"_s);
    if (task.pending.empty()) {
        const Json *last = lastRequest(task);
        const QString status = last ? textOf(*last, "status") : QString();
        if (status == u"retrying")
            return T(u"i18n.agent_retry_wait"_s);
        if (status == u"running") {
            // Only an explicit false selects the organizing text; an absent or non-boolean member
            // reads as waiting for the model.
            const Json &tools = member(*last, "tools_enabled");
            const bool toolsOff = tools.is_boolean() && !tools.get<bool>();
            return T(toolsOff ? u"i18n.agent_organizing_answer"_s : u"i18n.agent_waiting_model"_s);
        }
        return T(u"i18n.agent_preparing"_s);
    }
    const Json &first = task.pending.front();
    // The pending call refers to its step by index into the task's steps. The range is checked
    // before the index is used: with three steps, -1 and 3 both fall back to the preparing text,
    // as does a step that is not yet running.
    const std::optional<qint64> index = jsonInt64(member(first, "step"));
    if (index && *index >= 0 && *index < qint64(task.steps.size())
        && textOf(task.steps[std::size_t(*index)], "status") == u"running")
        return agentToolLabel(textOf(first, "name"));
    return T(u"i18n.agent_preparing"_s);
}

std::optional<QString> agentStepDetail(const Json &step)
{
    const Json &arguments = member(step, "arguments");
    const Json &result = member(step, "result");
    static const Json emptyObject = Json::object();
    const Json &args = arguments.is_object() ? arguments : emptyObject;
    const Json &res = result.is_object() ? result : emptyObject;
    QStringList parts;
    const std::optional<QString> subject = subjectOf(textOf(step, "name"), args, res);
    if (subject && !subject->trimmed().isEmpty())
        parts << shortSubject(*subject);
    // The yield is shown for completed steps only. A list of sources takes precedence over text,
    // and an empty list still counts, as 0 sources.
    if (textOf(step, "status") == u"completed") {
        const Json &sources = member(res, "sources");
        if (sources.is_array())
            parts << F(u"i18n.agent_found_sources"_s, {qlonglong(sources.size())});
        else if (const std::optional<QString> read = text(member(res, "text")))
            parts << F(u"i18n.agent_extracted_chars"_s, {qlonglong(codePoints(*read))});
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(u" · "_s);
}

// The checks go from the most specific to the general: a blocked context, then the failure code,
// then its HTTP status. Without a code the task can simply be resumed.
AgentRecoveryAction agentRecoveryAction(const AgentTask &task)
{
    if (task.contextBlocked)
        return AgentRecoveryAction::context;
    const Json *last = lastRequest(task);
    std::optional<QString> code = task.errorCode;
    // The last request's code stands in only when the task holds an error without a code of its
    // own; without an error, an old request's code is ignored.
    if (!code && task.error && last)
        code = text(member(*last, "code"));
    if (!code)
        return AgentRecoveryAction::resume;
    if (*code == u"other" && last) {
        const std::optional<qint64> http = jsonInt64(member(*last, "http_status"));
        // Rate limits and server errors may pass by themselves, so trying again is offered. For
        // "other", 503 gives resume, while 404 goes on to the table and gives service.
        if (http && (*http == 429 || *http >= 500))
            return AgentRecoveryAction::resume;
    }
    static const QHash<QString, AgentRecoveryAction> byCode{
        {u"context"_s, AgentRecoveryAction::context},
        {u"auth"_s, AgentRecoveryAction::service},
        {u"other"_s, AgentRecoveryAction::service},
        {u"invalid_response"_s, AgentRecoveryAction::service},
        {u"unknown"_s, AgentRecoveryAction::service},
        {u"i18n.this_service_has_no_api"_s, AgentRecoveryAction::service},
        {u"model"_s, AgentRecoveryAction::model},
        {u"tools_disabled"_s, AgentRecoveryAction::model},
        {u"i18n.agent_provider_changed"_s, AgentRecoveryAction::model},
        {u"i18n.agent_chat_changed"_s, AgentRecoveryAction::chat},
        {u"i18n.agent_disabled"_s, AgentRecoveryAction::settings},
    };
    // Codes missing from the table fall back to resume.
    return byCode.value(*code, AgentRecoveryAction::resume);
}

} // namespace talvane
