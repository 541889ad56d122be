#pragma once

#include "api/http_client.h"
#include "api/http_request.h"
#include "api/secret_redactor.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>

namespace talvane {

/// What a client of one service (model, search, speech) shares with the
/// operations it runs: the API key, the redactor that keeps the key out of
/// every error text, the one HTTP client, the cancelled flag and the watch on
/// the storefront policy.
///
/// The client holds its session in a shared_ptr and every running operation
/// holds a copy, so an operation may outlive the client object; the client
/// cancels (or closes) the session when it is destroyed, and the operation
/// then ends on its own, reading only the session and its own copies.
///
/// The key travels exactly as the client hands it over: a client whose service
/// wants a trimmed key trims it before. A key that is blank after trimming is
/// no key (`hasKey`). GUI thread only.
class ApiSession final : public std::enable_shared_from_this<ApiSession>
{
public:
    /// How the key stands in its request header.
    enum class KeyForm {
        /// "Bearer " followed by the key.
        bearer,
        /// The key alone.
        plain,
    };

    explicit ApiSession(QString apiKey);
    ~ApiSession();
    ApiSession(const ApiSession &) = delete;
    ApiSession &operator=(const ApiSession &) = delete;

    [[nodiscard]] const QString &apiKey() const noexcept { return m_apiKey; }
    /// Whether the key is not blank after trimming.
    [[nodiscard]] bool hasKey() const;
    [[nodiscard]] const SecretRedactor &redactor() const noexcept { return m_http.redactor(); }
    [[nodiscard]] HttpClient &http() noexcept { return m_http; }

    /// The header that carries the key, named `name` as the service's
    /// documentation spells it (header names are sent as given).
    [[nodiscard]] QPair<QByteArray, QByteArray> keyHeader(QByteArray name, KeyForm form) const;

    /// Cancels the session when the storefront policy changes and `blocks`
    /// then answers true; until `close` or `cancel`.
    void watchStorefront(std::function<bool()> blocks);

    /// Calls `handler` once when the session is cancelled, at once when it
    /// already is.
    void onCancel(std::function<void()> handler);

    /// Stops for good: sets the cancelled flag, ends the storefront watch,
    /// closes the HTTP client (aborting what runs) and calls the cancel
    /// handlers. Safe at any time and repeatedly.
    void cancel();
    [[nodiscard]] bool isCancelled() const noexcept { return m_cancelled; }

    /// Closes the HTTP client and ends the storefront watch without marking
    /// the session cancelled: the operation of a one-use client is over.
    void close();

private:
    QString m_apiKey;
    HttpClient m_http;
    bool m_cancelled = false;
    QMetaObject::Connection m_storefront;
    QList<std::function<void()>> m_cancelHandlers;
};

} // namespace talvane
