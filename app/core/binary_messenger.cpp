/*
 * Queues each message on the messenger's event loop, picks the handler at delivery and passes it a
 * reply that works once. The host messenger sits in a static slot that owns nothing, with a
 * handlerless instance as fallback.
 */
#include "core/binary_messenger.h"

#include <QPointer>

#include <memory>

namespace talvane {

namespace {

// QPointer turns null when the messenger is destroyed, so `host` then falls back instead of
// returning a dangling reference.
QPointer<BinaryMessenger> &hostSlot()
{
    static QPointer<BinaryMessenger> slot;
    return slot;
}

} // namespace

BinaryMessenger::BinaryMessenger(QObject *parent) : QObject(parent) {}

void BinaryMessenger::send(const QString &channel, const QByteArray &message, Reply reply)
{
    // With `this` as context object, Qt drops the call if the messenger dies first.
    QMetaObject::invokeMethod(
        this,
        [this, channel, message, reply = std::move(reply)]() mutable {
            const auto it = m_handlers.constFind(channel);
            if (it == m_handlers.constEnd()) {
                if (reply)
                    reply(std::nullopt);
                return;
            }
            // The handler may replace itself while it runs; keep this copy alive.
            const Handler handler = *it;
            // Shared because std::function can be copied: whichever copy answers first sets the
            // flag for all of them.
            auto answered = std::make_shared<bool>(false);
            handler(message, [answered, reply = std::move(reply)](std::optional<QByteArray> bytes) {
                if (*answered)
                    return;
                *answered = true;
                if (reply)
                    reply(std::move(bytes));
            });
        },
        Qt::QueuedConnection);
}

void BinaryMessenger::setMessageHandler(const QString &channel, Handler handler)
{
    if (handler)
        m_handlers.insert(channel, std::move(handler));
    else
        m_handlers.remove(channel);
}

bool BinaryMessenger::hasHandler(const QString &channel) const
{
    return m_handlers.contains(channel);
}

BinaryMessenger &BinaryMessenger::host()
{
    if (BinaryMessenger *messenger = hostSlot())
        return *messenger;
    static BinaryMessenger unserved;
    return unserved;
}

void BinaryMessenger::setHost(BinaryMessenger *messenger)
{
    hostSlot() = messenger;
}

} // namespace talvane
