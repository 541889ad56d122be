#pragma once

#include "api/http_exception.h"
#include "api/http_request.h"
#include "api/secret_redactor.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace talvane {

/// One running HTTP exchange started by HttpClient. Owned by the coroutine
/// that reads it; its destructor aborts what is still running and releases the
/// QNetworkReply with deleteLater(). It must not be destroyed while one of its
/// own coroutines is suspended. GUI thread only.
///
/// An HTTP status is never a failure here: 4xx and 5xx answers are read like
/// any other. Failures are HttpException, each abort with its own cause.
class HttpReply final : public QObject
{
    Q_OBJECT

public:
    ~HttpReply() override;

    /// Waits for the response head and answers the status. Throws HttpException.
    [[nodiscard]] QCoro::Task<int> head();
    [[nodiscard]] int status() const noexcept { return m_status; }
    /// A response header (case-insensitive name), empty when absent.
    [[nodiscard]] QByteArray header(const QByteArray &name) const;

    /// The next piece of the body (at most `maxSize` bytes), waiting for it;
    /// empty once the body has ended. Bytes that arrived before a failure are
    /// handed out first, then the failure is thrown as HttpException.
    [[nodiscard]] QCoro::Task<QByteArray> next(qint64 maxSize = 64 * 1024);
    /// The whole body; when it would exceed `limit` bytes the exchange is
    /// aborted and HttpException(TooLarge) thrown.
    [[nodiscard]] QCoro::Task<QByteArray> readAll(qint64 limit);
    /// At most the first `limit` bytes of the body; the rest is not read (the
    /// exchange is aborted once the limit is reached).
    [[nodiscard]] QCoro::Task<QByteArray> readPrefix(qint64 limit);

    /// Aborts the exchange, recording `cause` as the failure that readers see.
    /// Does nothing once the exchange has finished.
    void abort(HttpFailure cause);

    /// Whether any byte of the request body, or the whole request, went out.
    [[nodiscard]] bool requestSent() const noexcept { return m_sent; }
    [[nodiscard]] bool isFinished() const;

Q_SIGNALS:
    /// The head arrived or the exchange finished.
    void progressed();

private:
    friend class HttpClient;
    HttpReply(QNetworkReply *reply, std::shared_ptr<QNetworkAccessManager> manager,
              const HttpRequest &request, const SecretRedactor &redactor);

    void onSent();
    void onHead();
    void onFinished();
    void endConnectPhase();
    /// The failure of a finished exchange, or none when it ended well.
    [[nodiscard]] std::optional<HttpException> failure() const;

    QPointer<QNetworkReply> m_reply;
    std::shared_ptr<QNetworkAccessManager> m_manager;
    SecretRedactor m_redactor;
    QTimer m_connectTimer;
    QTimer m_headTimer;
    QTimer m_startToHeadTimer;
    QTimer m_overallTimer;
    std::optional<HttpFailure> m_cause;
    int m_status = 0;
    bool m_sent = false;
    bool m_headSeen = false;
    bool m_connected = false;
};

} // namespace talvane
