#pragma once

#include "api/http_exception.h"

#include <QByteArray>
#include <QObject>

#include <QCoro/QCoroTask>

namespace talvane {

/// One running HTTP exchange started by HttpClient. Owned by the coroutine
/// that reads it; its destructor aborts what is still running. It must not be
/// destroyed while one of its own coroutines is suspended. GUI thread only.
///
/// An HTTP status is never a failure here: 4xx and 5xx answers are read like
/// any other. Failures are HttpException, each abort with its own cause.
///
/// The exchange itself runs in the network module (see HttpClient), which
/// derives from this interface.
class HttpReply : public QObject
{
public:
    ~HttpReply() override = default;

    /// Waits for the response head and answers the status. Throws HttpException.
    [[nodiscard]] virtual QCoro::Task<int> head() = 0;
    [[nodiscard]] virtual int status() const noexcept = 0;
    /// A response header (case-insensitive name), empty when absent.
    [[nodiscard]] virtual QByteArray header(const QByteArray &name) const = 0;

    /// The next piece of the body (at most `maxSize` bytes), waiting for it;
    /// empty once the body has ended. Bytes that arrived before a failure are
    /// handed out first, then the failure is thrown as HttpException.
    [[nodiscard]] virtual QCoro::Task<QByteArray> next(qint64 maxSize = 64 * 1024) = 0;
    /// The whole body; when it would exceed `limit` bytes the exchange is
    /// aborted and HttpException(TooLarge) thrown.
    [[nodiscard]] virtual QCoro::Task<QByteArray> readAll(qint64 limit) = 0;
    /// At most the first `limit` bytes of the body; the rest is not read (the
    /// exchange is aborted once the limit is reached).
    [[nodiscard]] virtual QCoro::Task<QByteArray> readPrefix(qint64 limit) = 0;

    /// Aborts the exchange, recording `cause` as the failure that readers see.
    /// Does nothing once the exchange has finished.
    virtual void abort(HttpFailure cause) = 0;

    /// Whether any byte of the request body, or the whole request, went out.
    [[nodiscard]] virtual bool requestSent() const noexcept = 0;
    [[nodiscard]] virtual bool isFinished() const = 0;

protected:
    HttpReply() = default;
};

} // namespace talvane
