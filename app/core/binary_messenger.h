#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace talvane {

/// Carries encoded messages between the launcher and the application library
/// on named channels. Every message is delivered on a later turn of the event
/// loop, never inside `send`, so a sender is never re-entered by the receiver.
/// GUI thread only.
class BinaryMessenger final : public QObject
{
    Q_OBJECT

public:
    /// Receives the answer: the reply bytes, or none when nobody serves the
    /// channel. Called at most once; never called when the messenger is
    /// destroyed before the message was delivered.
    using Reply = std::function<void(std::optional<QByteArray>)>;
    /// Serves one channel. It must call `reply` once, now or later; a reply
    /// that is dropped leaves the sender waiting.
    using Handler = std::function<void(const QByteArray &message, Reply reply)>;

    explicit BinaryMessenger(QObject *parent = nullptr);

    void send(const QString &channel, const QByteArray &message, Reply reply);
    /// Installs the handler of `channel`, replacing any earlier one; an empty
    /// handler stops serving it. Messages already delivered keep their handler.
    void setMessageHandler(const QString &channel, Handler handler);
    [[nodiscard]] bool hasHandler(const QString &channel) const;

    /// The messenger that the host program handed to the application library
    /// at start. Until a host sets one, a messenger that serves no channel.
    [[nodiscard]] static BinaryMessenger &host();
    /// Set by the application's entry point; null restores the serve-nothing one.
    static void setHost(BinaryMessenger *messenger);

private:
    QHash<QString, Handler> m_handlers;
};

} // namespace talvane
