/*
 * Merges chat messages into the store's memory profile, one queued job at a time. schedule queues
 * a copy of the topic and its messages and starts drain when none is running; drain calls merge,
 * which works through the messages in portions, and then completes the job's waiter. Since a merge
 * can be suspended while the object is disposed or deleted, drain and merge hold a QPointer to it
 * and check it before going on.
 */
#include "chat/memory_coordinator.h"

#include "api/model_api_client.h"
#include "core/chat_store.h"
#include "core/context_window.h"
#include "core/memory_profile.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace talvane {

MemoryCoordinator::MemoryCoordinator(ChatStore &store, QObject *parent) : QObject(parent), m_store(store)
{
}

MemoryCoordinator::~MemoryCoordinator()
{
    dispose();
    // Nobody will run what is still queued: its waiters hear the end now.
    for (const Job &job : m_queue)
        job.done.complete(false);
}

int MemoryCoordinator::transcriptBudget(int windowTokens)
{
    const bool known = std::find(ContextWindow::windows.cbegin(), ContextWindow::windows.cend(),
                                 windowTokens)
                       != ContextWindow::windows.cend();
    const int window = known ? windowTokens : ContextWindow::defaultWindow;
    // Worked out once: the tokens of the prompt and of user content holding 800 copies of one
    // character, taken off the window because the transcript shares it with them.
    static const int fixedTokens = ContextWindow::estimateTokens(memoryMergePrompt)
                                   + ContextWindow::estimateTokens(
                                       memoryMergeUserContent(QString(800, QChar(0x5B57)), QString()));
    return std::max(minimumBudget, window - reservedTokens - fixedTokens);
}

QCoro::Task<> MemoryCoordinator::schedule(const ChatTopic &topic, const QList<ChatMessage> &messages)
{
    if (m_disposed)
        co_return;
    const Completion<bool> done;
    m_queue.push_back(Job{topic, messages, done});
    ++m_pending;
    // Not awaited: the task starts at once and runs on by itself, taking later jobs from the queue
    // too.
    if (!m_draining)
        drain();
    co_await done;
}

QCoro::Task<> MemoryCoordinator::drain()
{
    QPointer<MemoryCoordinator> self(this);
    m_draining = true;
    while (self && !m_queue.empty()) {
        // Taken out of the queue before the merge suspends, so the destructor completes only jobs
        // not yet begun.
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        if (!m_disposed) {
            try {
                co_await merge(job.topic, job.messages);
            } catch (const std::exception &error) {
                qInfo("Memory merge of topic %lld ended: %s", job.topic.id, error.what());
            }
        }
        if (self) {
            --m_pending;
            Q_EMIT mergeEnded(job.topic.id);
        }
        // The waiter hears true even when the merge failed or was skipped after dispose; false
        // comes from the destructor.
        job.done.complete(true);
    }
    if (self)
        m_draining = false;
}

QCoro::Task<> MemoryCoordinator::merge(ChatTopic topic, QList<ChatMessage> messages)
{
    QPointer<MemoryCoordinator> self(this);
    ChatStore &store = m_store;
    const int window = ContextWindow::parseWindow(
        store.setting(QStringLiteral("chat_context_window_tokens")).value_or(QString()));
    const int budget = transcriptBudget(window);
    // Each round reads the cursor afresh and handles one portion, until nothing is left or a write
    // is refused.
    while (self && !m_disposed) {
        if (!store.chatUsesMemory(topic.id))
            co_return;
        const qint64 cursor = store.memoryCursor(topic.id);
        const auto request = buildMemoryMerge(cursor, messages, budget);
        if (!request)
            co_return;
        const qint64 revision = store.memoryRevision();
        const QString profile = store.memoryProfile();
        bool wrote = false;
        if (request->text.isEmpty()) {
            wrote = store.advanceMemoryCursor(topic.id, request->cursor, revision);
        } else {
            std::optional<ProviderConfig> provider;
            for (const ProviderConfig &candidate : store.providers()) {
                if (topic.providerId && candidate.id == *topic.providerId)
                    provider = candidate;
            }
            if (!provider)
                co_return;
            const qint64 providerId = provider->id;
            const std::optional<QString> key = co_await store.apiKey(providerId);
            // The object, its flag and the topic's use of memory may have changed while the key
            // was fetched, so they are checked again.
            if (!self || m_disposed || !key || key->isEmpty() || !store.chatUsesMemory(topic.id))
                co_return;
            auto client = std::make_shared<ModelApiClient>(*provider, *key);
            m_client = client;
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, [client] { client->cancel(); });
            limit.start(requestLimitMs);
            // Runs on every way out, exceptions included; m_client is cleared only if it still
            // holds this request's client.
            const auto forget = qScopeGuard([self, client] {
                client->cancel();
                if (self && self->m_client == client)
                    self->m_client.reset();
            });
            const QString model = topic.model;
            const QString text = request->text;
            const std::optional<QString> merged = co_await client->mergeMemoryProfile(model, profile,
                                                                                      text, window);
            if (!self || m_disposed)
                co_return;
            // Without a merged text the profile is left alone but the cursor is still advanced, so
            // the same portion is not sent again.
            wrote = merged ? store.saveMergedMemory(topic.id, *merged, request->cursor, revision)
                           : store.advanceMemoryCursor(topic.id, request->cursor, revision);
        }
        // Without a write the cursor may not have moved, and another round could repeat the same
        // portion endlessly.
        if (!wrote)
            co_return;
    }
}

void MemoryCoordinator::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    if (m_client)
        m_client->cancel();
}

} // namespace talvane
