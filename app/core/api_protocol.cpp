/*
 * Maps each protocol to its stored id and its label by switch, and maps text back by handing
 * enumFromText that same id function, so the id strings are spelled in one place. parseApiProtocol
 * turns a miss into an exception.
 */
#include "core/api_protocol.h"

#include "core/enum_lookup.h"
#include "core/errors.h"
#include "i18n/i18n.h"

using namespace Qt::StringLiterals;

namespace talvane {

QString apiProtocolWireId(ApiProtocol protocol)
{
    switch (protocol) {
    case ApiProtocol::openAi:
        return u"openai_chat"_s;
    case ApiProtocol::anthropic:
        return u"anthropic_messages"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<ApiProtocol> apiProtocolFromWireId(QStringView wireId)
{
    return enumFromText(kApiProtocols, apiProtocolWireId, wireId);
}

ApiProtocol parseApiProtocol(QStringView wireId)
{
    // Callers that can carry on without a protocol use apiProtocolFromWireId instead.
    if (const std::optional<ApiProtocol> protocol = apiProtocolFromWireId(wireId))
        return *protocol;
    throw FormatError(T(u"i18n.unsupported_protocol"_s));
}

QString apiProtocolLabel(ApiProtocol protocol)
{
    switch (protocol) {
    case ApiProtocol::openAi:
        return T(u"i18n.openai_compatible"_s);
    case ApiProtocol::anthropic:
        return T(u"Claude Messages"_s);
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace talvane
