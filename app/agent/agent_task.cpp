/*
 * Starts new agent tasks and converts them to and from the JSON object in which they are stored.
 * Writing goes from the fields through small helpers that turn absent values into null and lists
 * into arrays. Reading takes the same member names back, checks types and throws FormatError at
 * the first value that does not fit. A field has to be handled in both directions, since reading
 * ignores unknown members and a later save would then drop them. Beside this strict path, a
 * tolerant one takes just the id and topic from stored text.
 */
#include "agent/agent_task.h"

#include "core/database.h"
#include "core/errors.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// These names are the stored form of the protocol. Changing one makes tasks already stored under
// the old name fail to load.
QString protocolName(ApiProtocol protocol)
{
    switch (protocol) {
    case ApiProtocol::openAi:
        return u"openAi"_s;
    case ApiProtocol::anthropic:
        return u"anthropic"_s;
    }
    // A new enumerator needs its own case above, since reaching this point is undefined behaviour.
    Q_UNREACHABLE();
    return {};
}

// Searches by calling protocolName on each known protocol, so both directions share one set of
// names. The comparison is case-sensitive: "openAi" is found, "OpenAI" throws. A protocol missing
// from kApiProtocols could be written but not read back.
ApiProtocol protocolFromName(const QString &name)
{
    for (const ApiProtocol protocol : kApiProtocols) {
        if (name == protocolName(protocol))
            return protocol;
    }
    throw FormatError(u"JSON member \"protocol\" names no protocol"_s);
}

// Does not return, so callers may use the value right after their type check without an else
// branch.
[[noreturn]] void wrongType(const char *member, const char *expected)
{
    throw FormatError(
        u"JSON member \"%1\" is not %2"_s.arg(QLatin1StringView(member), QLatin1StringView(expected)));
}

// Null counts as a wrong type here, unlike in optionalBool, and nothing is converted: 1 or "true"
// throws as well.
bool requiredBool(const Json &object, const char *member)
{
    const auto it = object.find(member);
    if (it == object.end())
        throw FormatError(u"JSON member \"%1\" is missing"_s.arg(QLatin1StringView(member)));
    if (!it->is_boolean())
        wrongType(member, "a boolean");
    return it->get<bool>();
}

// Absent and null both read as false, but a value of another type still throws instead of being
// taken as false.
bool optionalBool(const Json &object, const char *member)
{
    const auto it = object.find(member);
    if (it == object.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        wrongType(member, "a boolean");
    return it->get<bool>();
}

/// The member as a list, or nullptr when absent or null.
const Json *optionalList(const Json &object, const char *member)
{
    const auto it = object.find(member);
    if (it == object.end() || it->is_null())
        return nullptr;
    if (!it->is_array())
        wrongType(member, "a list");
    // Points into the caller's object, so it is valid only while that object lives and the member
    // is not changed.
    return &*it;
}

// Absent, null and [] all give an empty list, which list() later writes as []. One element that is
// not an object rejects the whole list, so records are not silently lost.
AgentTask::Records recordList(const Json &object, const char *member)
{
    AgentTask::Records records;
    const Json *list = optionalList(object, member);
    if (!list)
        return records;
    records.reserve(list->size());
    for (const Json &element : *list) {
        if (!element.is_object())
            wrongType(member, "a list of objects");
        records.push_back(element);
    }
    return records;
}

QStringList textList(const Json &object, const char *member)
{
    QStringList texts;
    const Json *list = optionalList(object, member);
    if (!list)
        return texts;
    texts.reserve(qsizetype(list->size()));
    for (const Json &element : *list) {
        if (!element.is_string())
            wrongType(member, "a list of texts");
        // get_ref reads the stored string in place, which saves a copy before the conversion to
        // UTF-16. It needs the is_string check above, as it throws the library's own error on
        // another type.
        texts.append(QString::fromStdString(element.get_ref<const std::string &>()));
    }
    return texts;
}

Json text(const QString &value)
{
    return jsonString(value);
}

// Keeps "not set" apart from "empty": no value becomes null, while an empty text is still written
// as a text.
Json optional(const std::optional<QString> &value)
{
    return value ? jsonString(*value) : Json(nullptr);
}

// Zero is a value here: 0 is written as 0, and only a missing value as null.
Json optional(const std::optional<qint64> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json list(const AgentTask::Records &records)
{
    // Starts as an explicit array because a default Json is null, and an empty list would then be
    // written as null instead of [].
    Json array = Json::array();
    for (const Json &record : records)
        array.push_back(record);
    return array;
}

} // namespace

// Fields not assigned here keep their member initialisers, such as status "paused", totalMs 0 and
// usageComplete true.
AgentTask AgentTask::create(const Start &start)
{
    AgentTask task;
    // Without braces the id has 36 characters, lower-case hex digits and hyphens, which is the
    // form fromJson insists on. With braces it would have 38 and the stored task could not be read
    // back.
    task.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    task.createdAt = QDateTime::currentMSecsSinceEpoch();
    task.providerId = start.providerId;
    task.model = start.model;
    task.protocol = start.protocol;
    task.projectId = start.projectId;
    task.goal = start.goal;
    task.systemPrompt = start.systemPrompt;
    task.endpoint = start.endpoint;
    // Start holds a plain number, so a created task has a topic id even if the caller left it at
    // 0. The same goes for userMessageId.
    task.topicId = start.topicId;
    task.userMessageId = start.userMessageId;
    task.providerName = start.providerName;
    task.providerPresetId = start.providerPresetId;
    return task;
}

// Fills a local task, so a throw halfway leaves the caller with no partly read one.
AgentTask AgentTask::fromJson(const Json &object)
{
    jsonRequireObject(object, "agent task");
    // Anchored at both ends: "$" would also match before a final line feed.
    static const QRegularExpression idPattern(QRegularExpression::anchoredPattern(u"[a-f0-9-]{36}"_s));

    AgentTask task;
    task.id = jsonText(object, "id");
    // Tests length and characters, not where the hyphens stand. Upper-case digits are rejected.
    if (!idPattern.match(task.id).hasMatch())
        throw FormatError(u"Task ID"_s);
    task.createdAt = jsonInteger(object, "createdAt");
    task.providerId = jsonInteger(object, "providerId");
    task.model = jsonText(object, "model");
    task.protocol = protocolFromName(jsonText(object, "protocol"));
    task.projectId = jsonOptionalInteger(object, "projectId");
    task.goal = jsonText(object, "goal");
    task.systemPrompt = jsonText(object, "systemPrompt");
    task.endpoint = jsonOptionalText(object, "endpoint").value_or(QString());
    task.topicId = jsonOptionalInteger(object, "topicId");
    task.userMessageId = jsonOptionalInteger(object, "userMessageId");
    task.providerName = jsonOptionalText(object, "providerName");
    task.providerPresetId = jsonOptionalText(object, "providerPresetId");
    task.answerMessageId = jsonOptionalInteger(object, "answerMessageId");
    // Assigned without value_or on purpose of the type: a missing member replaces the initial 0
    // with no value, and toJson writes null again. The token counts below become 0 instead.
    task.totalMs = jsonOptionalInteger(object, "totalMs");
    task.contextTokens = jsonOptionalInteger(object, "contextTokens").value_or(0);
    task.contextWindowTokens = jsonOptionalInteger(object, "contextWindowTokens").value_or(0);
    task.contextCompacted = optionalBool(object, "contextCompacted");
    task.contextBlocked = optionalBool(object, "contextBlocked");
    task.outputTokenLimit = jsonOptionalInteger(object, "outputTokenLimit").value_or(0);
    task.finishNotice = jsonOptionalText(object, "finishNotice");
    task.requests = recordList(object, "requests");
    // Any text is accepted as status, and canResume treats everything but "completed" as open.
    task.status = jsonText(object, "status");
    task.answer = jsonText(object, "answer");
    task.error = jsonOptionalText(object, "error");
    task.errorCode = jsonOptionalText(object, "errorCode");
    task.rounds = jsonInteger(object, "rounds");
    task.calls = jsonInteger(object, "calls");
    task.inputTokens = jsonInteger(object, "inputTokens");
    task.outputTokens = jsonInteger(object, "outputTokens");
    task.usageComplete = requiredBool(object, "usageComplete");
    task.finalReady = optionalBool(object, "finalReady");
    task.instructions = textList(object, "instructions");
    task.messages = recordList(object, "messages");
    task.pending = recordList(object, "pending");
    task.steps = recordList(object, "steps");
    task.artifacts = recordList(object, "artifacts");
    task.sources = recordList(object, "sources");
    return task;
}

AgentTask AgentTask::fromJsonText(QStringView text)
{
    return fromJson(jsonParse(text));
}

// The order of the assignments is the member order the stored text relies on for byte-equal
// output, so a new member should not be slipped in or moved without regard to that.
Json AgentTask::toJson() const
{
    Json instructionList = Json::array();
    for (const QString &instruction : instructions)
        instructionList.push_back(jsonString(instruction));

    Json object = Json::object();
    object["id"] = text(id);
    object["createdAt"] = createdAt;
    object["providerId"] = providerId;
    object["model"] = text(model);
    object["protocol"] = text(protocolName(protocol));
    object["projectId"] = optional(projectId);
    object["goal"] = text(goal);
    object["systemPrompt"] = text(systemPrompt);
    object["endpoint"] = text(endpoint);
    object["topicId"] = optional(topicId);
    object["userMessageId"] = optional(userMessageId);
    object["answerMessageId"] = optional(answerMessageId);
    object["totalMs"] = optional(totalMs);
    object["outputTokenLimit"] = outputTokenLimit;
    object["finishNotice"] = optional(finishNotice);
    object["requests"] = list(requests);
    object["providerName"] = optional(providerName);
    object["providerPresetId"] = optional(providerPresetId);
    object["contextTokens"] = contextTokens;
    object["contextWindowTokens"] = contextWindowTokens;
    object["contextCompacted"] = contextCompacted;
    object["contextBlocked"] = contextBlocked;
    object["status"] = text(status);
    object["answer"] = text(answer);
    object["error"] = optional(error);
    object["errorCode"] = optional(errorCode);
    object["rounds"] = rounds;
    object["calls"] = calls;
    object["inputTokens"] = inputTokens;
    object["outputTokens"] = outputTokens;
    object["usageComplete"] = usageComplete;
    object["finalReady"] = finalReady;
    object["instructions"] = std::move(instructionList);
    object["messages"] = list(messages);
    object["pending"] = list(pending);
    object["steps"] = list(steps);
    object["artifacts"] = list(artifacts);
    object["sources"] = list(sources);
    return object;
}

QString AgentTask::toJsonText() const
{
    return jsonDump(toJson());
}

// Also true for "running" and "failed", so it does not tell whether a run is going at the moment.
bool AgentTask::canResume() const
{
    return status != u"completed";
}

// Does not go through fromJson, so a stored task that fails the strict checks, for example by an
// unknown protocol name, still yields its link. The id is not matched against the pattern either.
std::optional<AgentTask::Link> AgentTask::readLink(QStringView storedJson)
{
    const std::optional<Json> value = jsonTryParse(storedJson);
    if (!value || !value->is_object())
        return std::nullopt;
    const auto id = value->find("id");
    if (id == value->end() || !id->is_string())
        return std::nullopt;
    Link link{QString::fromStdString(id->get_ref<const std::string &>()), std::nullopt};
    // A topic is optional: {"id":"a"} gives a link with id "a" and no topic, not nullopt.
    if (const auto topic = value->find("topicId"); topic != value->end())
        link.topicId = jsonInt64(*topic);
    return link;
}

} // namespace talvane
