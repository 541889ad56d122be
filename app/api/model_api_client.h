#pragma once

#include "api/api_exception.h"
#include "api/model_tool_turn.h"
#include "api/reply_usage.h"
#include "core/chat_attachment.h"
#include "core/chat_message.h"
#include "core/json.h"
#include "core/provider_config.h"
#include "core/search_result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace talvane {

/// Reads the stored bytes of one attachment for a request body; its failures
/// (AttachmentException) pass through. Clients read from the application's
/// AttachmentStore unless given another reader (tests).
using AttachmentReader = std::function<QCoro::Task<QByteArray>(ChatAttachment)>;

/// Called with each non-empty text piece of a streamed reply, in order.
/// Answering false stops listening: the request ends and the reply's task
/// completes normally.
using ReplyPieceHandler = std::function<bool(const QString &piece)>;

/// The system prompt of a topic-title request; sent as it stands.
inline constexpr QStringView topicTitlePrompt =
    u"根据这段对话拟一个简短标题，使用对话的语言。只输出标题，不加引号、序号或解释。";

/// The named options of `ModelApiClient::streamReply`.
struct StreamReplyOptions
{
    /// A reply that produces no text at all is not a failure.
    bool allowEmpty = false;
    /// The window within which the history is cut.
    int contextWindowTokens = 32768;
    /// The reply's token limit; absent leaves it to the provider.
    std::optional<int> maxTokens;
    /// Called with the number of dropped history messages each time a body is built (also 0).
    std::function<void(int dropped)> onContextTrimmed;
    /// Called each time an event reports usage; merge them with ReplyUsage::merge.
    std::function<void(const ReplyUsage &)> onUsage;
    /// Retrieved project knowledge to add to the last user message.
    QString referenceContext;
    /// The reply must end with the provider's completion marker.
    bool requireComplete = false;
    /// The web search done for this reply: its sources go onto the last user
    /// message as evidence.
    std::optional<SearchResult> searchResult;
};

/// The client of one model provider and its API key, over OpenAI-compatible
/// chat completions or Anthropic messages. Made for one piece of work: a reply,
/// a title, a model list, a memory merge, or the tool turns of one agent run.
///
/// Redirects are never followed; the key goes, as given, only into request
/// headers and is redacted (in every form SecretRedactor knows) from every
/// error text. Failures a user may see are ApiException. Every request first
/// passes the storefront policy's check, and a change of the policy that
/// blocks the provider cancels the client.
///
/// `cancel` may come at any time and is final: a running operation ends with
/// "i18n.reply_stopped". The client may be destroyed while an operation runs
/// (that cancels it); the operation then ends on its own without touching the
/// client (it holds the client's ApiSession). GUI thread only.
class ModelApiClient final
{
public:
    /// Time limits; tests shorten them.
    struct Timeouts
    {
        std::chrono::milliseconds connect{std::chrono::seconds(25)};
        std::chrono::milliseconds head{std::chrono::seconds(40)};
        std::chrono::milliseconds toolHead{std::chrono::seconds(90)};
        std::chrono::milliseconds idle{std::chrono::seconds(120)};
        std::chrono::milliseconds modelListConnect{std::chrono::seconds(15)};
        std::chrono::milliseconds modelListHead{std::chrono::seconds(20)};
    };

    /// `readAttachment` reads attachment bytes for request bodies; left empty,
    /// the application's AttachmentStore reads them.
    ModelApiClient(ProviderConfig config, QString apiKey, AttachmentReader readAttachment = {});
    ~ModelApiClient();
    ModelApiClient(const ModelApiClient &) = delete;
    ModelApiClient &operator=(const ModelApiClient &) = delete;

    void setTimeouts(const Timeouts &timeouts);

    /// Streams one reply to `messages` (oldest first, normally ending with the
    /// user's message) with the system prompt `system` (may be empty). Text
    /// pieces go to `onPiece` as they arrive; what was handed out stays with
    /// the caller when the reply fails later. Throws ApiException. The
    /// connection is closed at the end: one reply per client.
    [[nodiscard]] QCoro::Task<> streamReply(QList<ChatMessage> messages, QString model, QString system,
                                            StreamReplyOptions options, ReplyPieceHandler onPiece);

    /// One non-streamed tool turn over a protocol history. Throws ApiException
    /// or ModelTurnException. The connection stays open for the next turn.
    [[nodiscard]] QCoro::Task<ModelToolTurn> toolTurn(Json history, QString model, int maxTokens,
                                                      QString system, Json tools, bool allowTools = true,
                                                      int contextWindowTokens = 32768);

    /// Stored chat messages as the protocol history of a tool turn, cut to the
    /// window, with the reasoning blocks of `reasoning` (message id → the
    /// stored assistant object) restored. Throws ChatContextException,
    /// AttachmentException (the 90 MiB limit, failed reads) and FormatError (a
    /// text attachment that is not UTF-8).
    [[nodiscard]] QCoro::Task<Json> toolHistory(QList<ChatMessage> messages, QString model,
                                                QString system, int contextWindowTokens,
                                                QHash<qint64, Json> reasoning,
                                                std::function<void(int)> onContextTrimmed,
                                                std::optional<int> maxTokens);

    /// The provider's model ids: non-empty, without duplicates, sorted by UTF-16
    /// units. An Anthropic list is read page by page ("after_id" from
    /// "last_id" while "has_more"), at most 50 pages, each request with the
    /// model-list time limits. Throws ApiException (and passes network
    /// failures on as ApiException of kind network). One use per client.
    [[nodiscard]] QCoro::Task<QStringList> fetchModels();

    /// A short title for a topic from its first question and answer (each cut
    /// to 700 UTF-16 units), or none when the model's answer gives none. Stops
    /// reading once 120 units have come. Failures are streamReply's; the
    /// caller limits the time.
    [[nodiscard]] QCoro::Task<std::optional<QString>> generateTopicTitle(QString model, QString question,
                                                                         QString answer);

    /// The memory profile merged with a transcript of new turns, or none when
    /// the answer holds no profile. Failures are streamReply's.
    [[nodiscard]] QCoro::Task<std::optional<QString>> mergeMemoryProfile(QString model, QString profile,
                                                                         QString transcript,
                                                                         int contextWindowTokens);

    /// Passes the storefront policy's check for `model` of this provider and
    /// makes it the model a later policy change is judged by. Throws
    /// ApiException ("i18n.openai_storefront_unavailable"). For work a caller
    /// does before a reply, such as a web search.
    [[nodiscard]] QCoro::Task<> requireAvailable(QString model);

    /// Calls `handler` once when the client is cancelled (by `cancel`, a
    /// storefront change or its destruction), at once when it already is.
    /// Lets work done for a reply outside the client stop with it.
    void onCancel(std::function<void()> handler);

    /// Stops the client for good: aborts every open request and closes the
    /// connection. Safe at any time and repeatedly.
    void cancel();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace talvane
