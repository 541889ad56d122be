#pragma once

#include "api/http_network.h"
#include "api/http_reply.h"
#include "api/http_request.h"

#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace talvane {

/// HttpReply over one QNetworkReply. Its destructor aborts what is still
/// running and releases the QNetworkReply with deleteLater(); the pool it came
/// from lives at least as long. GUI thread only.
class NetworkHttpReply final : public HttpReply
{
    Q_OBJECT

public:
    NetworkHttpReply(QNetworkReply *reply, std::shared_ptr<QNetworkAccessManager> manager,
                     const HttpRequest &request, HttpNetwork::Redact redact);
    ~NetworkHttpReply() override;

    [[nodiscard]] QCoro::Task<int> head() override;
    [[nodiscard]] int status() const noexcept override { return m_status; }
    [[nodiscard]] QByteArray header(const QByteArray &name) const override;
    [[nodiscard]] QCoro::Task<QByteArray> next(qint64 maxSize = 64 * 1024) override;
    [[nodiscard]] QCoro::Task<QByteArray> readAll(qint64 limit) override;
    [[nodiscard]] QCoro::Task<QByteArray> readPrefix(qint64 limit) override;
    void abort(HttpFailure cause) override;
    [[nodiscard]] bool requestSent() const noexcept override { return m_sent; }
    [[nodiscard]] bool isFinished() const override;

Q_SIGNALS:
    /// The head arrived or the exchange finished.
    void progressed();

private:
    void onSent();
    void onHead();
    void onFinished();
    void endConnectPhase();
    /// The failure of a finished exchange, or none when it ended well.
    [[nodiscard]] std::optional<HttpException> failure() const;

    QPointer<QNetworkReply> m_reply;
    std::shared_ptr<QNetworkAccessManager> m_manager;
    HttpNetwork::Redact m_redact;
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
