#pragma once

#include "core/api_protocol.h"
#include "core/json.h"
#include "core/setting_keys.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace talvane {

/// One agent task: what the user asked, which provider and model work on it,
/// where it came from in the chat, its own conversation with the model, every
/// request and tool step, the evidence and result files, its status with the
/// error of the last stop, and the token usage.
///
/// A mutable value: the run loop and the tools change it in place, the agent
/// store writes it as one JSON object of exactly 38 members after each change
/// (settings row `settingsKey(id)`) and reads it back. The nested records
/// (requests, messages, pending calls, steps, artifacts, sources) are JSON
/// objects kept as they were written, member order included, so that equal
/// tasks give byte-equal JSON text.
struct AgentTask
{
    /// The values a new task starts from.
    struct Start
    {
        QString endpoint = {};
        QString goal = {};
        QString model = {};
        std::optional<qint64> projectId = {};
        ApiProtocol protocol = ApiProtocol::openAi;
        qint64 providerId = 0;
        std::optional<QString> providerName = {};
        std::optional<QString> providerPresetId = {};
        QString systemPrompt = {};
        qint64 topicId = 0;
        qint64 userMessageId = 0;
    };

    /// A list of nested records, each a JSON object.
    using Records = std::vector<Json>;

    QString id;           ///< version-4 UUID, lower case; matches ^[a-f0-9-]{36}$
    qint64 createdAt = 0; ///< milliseconds since the epoch
    qint64 providerId = 0;
    QString model;
    ApiProtocol protocol = ApiProtocol::openAi;
    std::optional<qint64> projectId;
    QString goal;
    QString systemPrompt;
    QString endpoint; ///< provider base address at creation; "" = not recorded
    std::optional<qint64> topicId;
    std::optional<qint64> userMessageId;
    std::optional<QString> providerName;
    std::optional<QString> providerPresetId;
    std::optional<qint64> answerMessageId;
    /// Accumulated running time; a task read without it stays without.
    std::optional<qint64> totalMs = 0;
    qint64 contextTokens = 0;
    qint64 contextWindowTokens = 0;
    bool contextCompacted = false;
    bool contextBlocked = false;
    qint64 outputTokenLimit = 0;
    std::optional<QString> finishNotice; ///< "loop" or "budget"
    Records requests;
    QString status = QStringLiteral("paused"); ///< "paused", "running", "completed" or "failed"
    QString answer;
    std::optional<QString> error;
    std::optional<QString> errorCode;
    qint64 rounds = 0;
    qint64 calls = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    bool usageComplete = true;
    bool finalReady = false;
    QStringList instructions;
    Records messages;
    Records pending;
    Records steps;
    Records artifacts;
    Records sources;

    /// A new task: a fresh id, created now, status "paused", answer "" and
    /// complete usage; every other field at its start value.
    [[nodiscard]] static AgentTask create(const Start &start);

    /// Reads a decoded task object. Required members must be present with their
    /// type, the others may be absent or null (they then take their defaults).
    /// Throws FormatError: "Task ID" when the id does not match the pattern; a
    /// message naming the member for a missing required member, a value of the
    /// wrong type, an unknown protocol name, a record that is not an object or an
    /// instruction that is not text.
    [[nodiscard]] static AgentTask fromJson(const Json &object);
    /// As fromJson, from stored JSON text (FormatError when it is not JSON).
    [[nodiscard]] static AgentTask fromJsonText(QStringView text);

    /// The 38 members in their fixed order; absent values are written as null.
    [[nodiscard]] Json toJson() const;
    /// Compact JSON text of toJson().
    [[nodiscard]] QString toJsonText() const;

    /// True unless the task is completed.
    [[nodiscard]] bool canResume() const;

    // ---- Stored forms in the settings table (formats in core/setting_keys.h).

    /// The GLOB pattern of every task row.
    static constexpr const char *settingsPattern = agentTaskKeyPattern;
    /// The row that holds the task's JSON.
    [[nodiscard]] static QString settingsKey(const QString &taskId) { return agentTaskKey(taskId); }
    /// The row that links a result file of the task saved into a project.
    [[nodiscard]] static QString noteKey(const QString &taskId, const QString &fileName,
                                         qint64 projectId)
    {
        return agentNoteKey(taskId, fileName, projectId);
    }
    /// The GLOB pattern of every note row of the task.
    [[nodiscard]] static QString notePattern(const QString &taskId) { return agentNotePattern(taskId); }

    /// What deleting a topic needs to know of a stored task.
    struct Link
    {
        QString id;
        std::optional<qint64> topicId;
    };
    /// The "id" (text) and "topicId" (integer, else none) of a stored task's
    /// JSON; nullopt when the text is not a JSON object or its "id" is not text.
    /// Never throws.
    [[nodiscard]] static std::optional<Link> readLink(QStringView storedJson);
};

} // namespace talvane
