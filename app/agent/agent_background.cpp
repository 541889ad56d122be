#include "agent/agent_background.h"

#include "core/binary_messenger.h"
#include "core/method_channel.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

QCoro::Task<MethodReply> callHost(QString method, QVariant arguments)
{
    MethodChannel channel(QString::fromLatin1(AgentBackground::channelName), BinaryMessenger::host());
    co_return co_await channel.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<> invoke(QString method, QVariant arguments)
{
    // The host keeps the application alive or it does not; the run goes on
    // either way, so a failure to reach it is dropped.
    try {
        const MethodReply reply = co_await callHost(std::move(method), std::move(arguments));
        Q_UNUSED(reply);
    } catch (...) {
    }
}

} // namespace

QCoro::Task<> AgentBackground::acquire(QString title)
{
    QVariantMap arguments;
    arguments.insert(u"title"_s, title);
    QString method = u"begin"_s;
    QVariant value = arguments;
    co_await invoke(std::move(method), std::move(value));
}

QCoro::Task<> AgentBackground::release()
{
    QString method = u"end"_s;
    QVariant value;
    co_await invoke(std::move(method), std::move(value));
}

} // namespace talvane
