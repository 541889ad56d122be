#pragma once

#include "api/api_exception.h"
#include "api/http_client.h"
#include "api/model_api_client.h"

#include <QMetaObject>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace talvane {

class SearchClient;

/// The state of one ModelApiClient, shared by the client and its running
/// operations, so that an operation may outlive the client object.
struct ModelApiClient::State
{
    State(ProviderConfig c, QString key, AttachmentReader reader);

    ProviderConfig config;
    QString apiKey;
    AttachmentReader readAttachment;
    SecretRedactor redactor;
    HttpClient http;
    Timeouts timeouts;
    /// Set by cancel(); never reset.
    bool cancelled = false;
    /// The last body that was built carried an attachment.
    bool attachments = false;
    /// The model of the running operation.
    QString model;
    /// The web search of the running reply.
    std::shared_ptr<SearchClient> search;
    /// The storefront listener, until it is removed.
    QMetaObject::Connection storefront;

    /// Headers in the provider's order; `acceptJson` replaces the event-stream accept.
    [[nodiscard]] HttpHeaders headers(bool acceptJson = false) const;
    [[nodiscard]] QUrl chatUrl() const;
    [[nodiscard]] QUrl modelsUrl() const;
    /// The guard that runs before every request: the storefront policy's
    /// check, whose refusal becomes "i18n.openai_storefront_unavailable".
    [[nodiscard]] QCoro::Task<> requireService(std::optional<QString> operationModel) const;
    /// Throws "i18n.reply_stopped" once cancelled.
    void throwIfCancelled() const;
    /// Stops the client for good (see ModelApiClient::cancel).
    void cancel();
    /// Cancels the web search, closes the connection and removes the
    /// storefront listener.
    void close();
    /// An HttpRequest of this client with its time limits.
    [[nodiscard]] HttpRequest request(QByteArray method, QUrl url, HttpHeaders headers,
                                      QByteArray body = {}) const;
};

/// Closes the connection and cancels the web search when an operation ends in
/// any way, also when its frame is destroyed while suspended.
struct CloseAtEnd
{
    std::shared_ptr<ModelApiClient::State> state;
    ~CloseAtEnd() { state->close(); }
};

/// The first 16 KiB of an error body, decoded leniently. The reply belongs to
/// the caller, which awaits this at once.
[[nodiscard]] QCoro::Task<QString> readErrorBody(HttpReply &reply);

/// A transport failure of a streamed reply (and of the model list) as the user
/// sees it.
[[nodiscard]] ApiException replyTransportFailure(const HttpException &e);

} // namespace talvane
