/*
 * Carries method calls over a binary messenger in both directions. Outgoing calls are encoded,
 * sent, and resumed when the messenger's callback completes a shared completion; incoming ones are
 * decoded, passed to the handler and answered through the reply callback. Failures on the way are
 * turned into error answers, except that arguments the codec refuses throw to the caller.
 */
#include "core/method_channel.h"

#include "core/completion.h"
#include "core/errors.h"
#include "core/standard_message_codec.h"

#include <memory>
#include <optional>

namespace talvane {

namespace {

// Parameters are taken by value because the coroutine outlives the messenger's call. The shared
// pointer keeps the handler alive even if it is replaced while suspended.
QCoro::Task<> answerCall(std::shared_ptr<const MethodChannel::Handler> handler, QByteArray message,
                         BinaryMessenger::Reply reply)
{
    MethodCall call;
    try {
        call = StandardMessageCodec::decodeMethodCall(message);
    } catch (const FormatError &error) {
        reply(StandardMessageCodec::encodeReply(
            MethodReply::error(QStringLiteral("invalid_message"), error.message())));
        co_return;
    }
    MethodReply answer = MethodReply::notImplemented();
    try {
        answer = co_await (*handler)(std::move(call));
    } catch (const Error &error) {
        answer = MethodReply::error(QStringLiteral("error"), error.message());
    } catch (const std::exception &error) {
        answer = MethodReply::error(QStringLiteral("error"), QString::fromUtf8(error.what()));
    }
    QByteArray bytes;
    try {
        bytes = StandardMessageCodec::encodeReply(answer);
    } catch (const FormatError &error) {
        // The handler's value could not be encoded; this substitute holds only strings, so the
        // caller still gets an answer.
        bytes = StandardMessageCodec::encodeReply(
            MethodReply::error(QStringLiteral("error"), error.message()));
    }
    reply(std::move(bytes));
}

} // namespace

MethodChannel::MethodChannel(QString name, BinaryMessenger &messenger)
    : m_name(std::move(name)), m_messenger(&messenger)
{
}

MethodChannel::~MethodChannel()
{
    // A channel that only makes calls must not remove a handler that another channel set under the
    // same name.
    if (m_serving && m_messenger)
        m_messenger->setMessageHandler(m_name, {});
}

QCoro::Task<MethodReply> MethodChannel::invokeMethod(QString method, QVariant arguments)
{
    // Encoded before the messenger is checked, so refused arguments throw even when the messenger
    // is gone.
    const QByteArray message = StandardMessageCodec::encodeMethodCall({method, arguments});
    if (!m_messenger)
        co_return MethodReply::missingHandler();
    const Completion<std::optional<QByteArray>> reply;
    // The callback holds its own copy of the completion and not the channel, which may be
    // destroyed before the answer arrives.
    m_messenger->send(m_name, message,
                      [reply](std::optional<QByteArray> bytes) { reply.complete(std::move(bytes)); });
    // `this` may be gone from here on.
    const std::optional<QByteArray> bytes = co_await reply;
    if (!bytes)
        co_return MethodReply::missingHandler();
    try {
        co_return StandardMessageCodec::decodeReply(*bytes);
    } catch (const FormatError &error) {
        co_return MethodReply::error(QStringLiteral("invalid_reply"), error.message());
    }
}

void MethodChannel::setMethodCallHandler(Handler handler)
{
    if (!m_messenger)
        return;
    m_serving = bool(handler);
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    auto shared = std::make_shared<const Handler>(std::move(handler));
    m_messenger->setMessageHandler(m_name,
                                   [shared](const QByteArray &message, BinaryMessenger::Reply reply) {
                                       // The task is dropped on purpose: it starts at once and
                                       // continues without its owner.
                                       answerCall(shared, message, std::move(reply));
                                   });
}

} // namespace talvane
