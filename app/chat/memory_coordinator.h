#pragma once

#include "core/chat_message.h"
#include "core/chat_topic.h"
#include "core/completion.h"

#include <QList>
#include <QObject>

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>

namespace talvane {

class ChatStore;
class ModelApiClient;

/// Merges the new turns of topics the user has left into the cross-topic
/// memory profile, through each topic's own provider, key and model.
///
/// Merges run strictly one at a time, in the order they were scheduled. Each
/// merge may take several requests, one after another, while complete turns
/// remain after the topic's memory cursor. The store is not locked: a write
/// lands only while the memory revision read before the request is unchanged
/// (and memory still applies to the topic), so a user's edit of the profile
/// during a merge wins and the turns are merged again next time. Every failure
/// is silent and leaves the cursor where it was.
///
/// GUI thread only. The store must outlive the coordinator.
class MemoryCoordinator final : public QObject
{
    Q_OBJECT

public:
    /// Time limit of one merge request.
    static constexpr int requestLimitMs = 30000;
    /// Tokens kept free beside the transcript: the answer, a margin and slack.
    static constexpr int reservedTokens = 1024 + 256 + 32;
    static constexpr int minimumBudget = 200;

    explicit MemoryCoordinator(ChatStore &store, QObject *parent = nullptr);
    ~MemoryCoordinator() override;

    /// Queues a merge of `topic` (its id, provider id and model count) with
    /// its `messages` in order. The returned task completes when this merge has
    /// ended; callers need not await it. Does nothing after `dispose`.
    QCoro::Task<> schedule(const ChatTopic &topic, const QList<ChatMessage> &messages);
    /// Stops all merging: the request in flight is cancelled and writes
    /// nothing, queued merges end at once. Idempotent.
    void dispose();

    /// Scheduled merges that have not ended yet.
    [[nodiscard]] int pending() const noexcept { return m_pending; }
    [[nodiscard]] bool disposed() const noexcept { return m_disposed; }

    /// The transcript budget of one request for a chat context window.
    [[nodiscard]] static int transcriptBudget(int windowTokens);

Q_SIGNALS:
    /// A scheduled merge has ended, whatever its outcome.
    void mergeEnded(qint64 topicId);

private:
    struct Job
    {
        ChatTopic topic;
        QList<ChatMessage> messages;
        Completion<bool> done;
    };

    QCoro::Task<> drain();
    QCoro::Task<> merge(ChatTopic topic, QList<ChatMessage> messages);

    ChatStore &m_store;
    std::deque<Job> m_queue;
    std::shared_ptr<ModelApiClient> m_client;
    int m_pending = 0;
    bool m_draining = false;
    bool m_disposed = false;
};

} // namespace talvane
