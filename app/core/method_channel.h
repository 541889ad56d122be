#pragma once

#include "core/binary_messenger.h"
#include "core/method_call.h"
#include "core/method_reply.h"

#include <QPointer>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>

namespace talvane {

/// A named channel of method calls over a `BinaryMessenger`, both ways:
/// `invokeMethod` calls the other side, `setMethodCallHandler` serves calls
/// from it. Arguments and answers cross as `StandardMessageCodec` copies.
/// The channel object may be destroyed while a call is in flight; the call
/// still completes. GUI thread only.
class MethodChannel final
{
public:
    /// Answers one call. It may suspend; an exception it throws becomes the
    /// error answer with code "error" and the exception's text.
    using Handler = std::function<QCoro::Task<MethodReply>(MethodCall call)>;

    MethodChannel(QString name, BinaryMessenger &messenger);
    /// A channel that serves stops serving when it is destroyed.
    ~MethodChannel();
    MethodChannel(const MethodChannel &) = delete;
    MethodChannel &operator=(const MethodChannel &) = delete;

    [[nodiscard]] const QString &name() const { return m_name; }

    /// Calls `method` on the other side. Completes with its answer, or with a
    /// missing-handler answer when nobody serves the channel (also when the
    /// messenger was already gone; one destroyed while the call is in flight
    /// never completes it). An unreadable answer completes as the error
    /// "invalid_reply". Throws FormatError when `arguments` holds a value the
    /// codec refuses; nothing is sent then. Callers that ask for no answer may
    /// drop the task.
    QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments = {});

    /// Serves this channel with `handler`, replacing whoever served it; an
    /// empty handler stops serving. A call that cannot be decoded is answered
    /// with the error "invalid_message".
    void setMethodCallHandler(Handler handler);

private:
    QString m_name;
    QPointer<BinaryMessenger> m_messenger;
    bool m_serving = false;
};

} // namespace talvane
