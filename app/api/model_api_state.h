#pragma once

#include "api/api_exception.h"
#include "api/api_session.h"
#include "api/chat_request_body.h"
#include "api/model_api_client.h"

#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace talvane {

/// The state of one ModelApiClient, shared by the client and its running
/// operations, so that an operation may outlive the client object. The
/// operations are its static members: they hold the state, never the client.
struct ModelApiClient::State
{
    State(ProviderConfig c, QString key, AttachmentReader reader);

    ProviderConfig config;
    AttachmentReader readAttachment;
    std::shared_ptr<ApiSession> session;
    Timeouts timeouts;
    /// The last body that was built carried an attachment.
    bool attachments = false;
    /// The model of the running operation.
    QString model;

    /// Headers in the provider's order; `acceptJson` replaces the event-stream accept.
    [[nodiscard]] HttpHeaders headers(bool acceptJson = false) const;
    [[nodiscard]] QUrl chatUrl() const;
    [[nodiscard]] QUrl modelsUrl() const;
    /// The guard that runs before every request: the storefront policy's
    /// check, whose refusal becomes "i18n.openai_storefront_unavailable".
    [[nodiscard]] QCoro::Task<> requireService(std::optional<QString> operationModel) const;
    /// Throws "i18n.reply_stopped" once cancelled.
    void throwIfCancelled() const;
    /// An HttpRequest of this client with its time limits.
    [[nodiscard]] HttpRequest request(QByteArray method, QUrl url, HttpHeaders headers,
                                      QByteArray body = {}) const;

    // The operations (model_stream.cpp, model_list.cpp, model_tool_client.cpp).
    static QCoro::Task<std::unique_ptr<HttpReply>> sendReply(std::shared_ptr<State> s,
                                                             ChatBodyInput input);
    static QCoro::Task<> runReply(std::shared_ptr<State> s, QList<ChatMessage> messages, QString model,
                                  QString system, StreamReplyOptions o, ReplyPieceHandler onPiece);
    static QCoro::Task<QStringList> runFetch(std::shared_ptr<State> s);
    static QCoro::Task<std::unique_ptr<HttpReply>> sendTurn(std::shared_ptr<State> s, const Json &body);
    static QCoro::Task<ModelToolTurn> runTurn(std::shared_ptr<State> s, Json history, QString model,
                                              int maxTokens, QString system, Json tools, bool allowTools,
                                              int contextWindowTokens);
    [[nodiscard]] static ApiException rejected(int status, const QString &body, const State &s);
};

/// Closes the session's connection and storefront watch when an operation
/// ends in any way, also when its frame is destroyed while suspended.
struct CloseAtEnd
{
    std::shared_ptr<ApiSession> session;
    ~CloseAtEnd() { session->close(); }
};

/// The first 16 KiB of an error body, decoded leniently. The reply belongs to
/// the caller, which awaits this at once.
[[nodiscard]] QCoro::Task<QString> readErrorBody(HttpReply &reply);

/// A transport failure of a streamed reply (and of the model list) as the user
/// sees it.
[[nodiscard]] ApiException replyTransportFailure(const HttpException &e);

} // namespace talvane
