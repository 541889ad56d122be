/*
 * Builds each answer from a default reply, which is a success with a null value, and sets only
 * what its kind needs. Untouched fields stay empty, so equal answers of one kind compare equal.
 */
#include "core/method_reply.h"

namespace talvane {

MethodReply MethodReply::success(const QVariant &value)
{
    MethodReply reply;
    reply.m_value = value;
    return reply;
}

MethodReply MethodReply::error(const QString &code, const QString &message, const QVariant &details)
{
    MethodReply reply;
    reply.m_kind = Kind::error;
    reply.m_code = code;
    reply.m_message = message;
    reply.m_details = details;
    return reply;
}

MethodReply MethodReply::notImplemented()
{
    MethodReply reply;
    reply.m_kind = Kind::notImplemented;
    return reply;
}

MethodReply MethodReply::missingHandler()
{
    MethodReply reply;
    reply.m_kind = Kind::missingHandler;
    return reply;
}

} // namespace talvane
