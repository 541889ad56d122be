/*
 * Maps speech protocols to their stored names and back; the reverse lookup is given the same name
 * function, so each name is spelled only once.
 */
#include "core/voice_protocol.h"

#include "core/enum_lookup.h"

using namespace Qt::StringLiterals;

namespace talvane {

QString voiceProtocolName(VoiceProtocol protocol)
{
    // Without a default case, a compiler can warn about an enumerator that has no name.
    switch (protocol) {
    case VoiceProtocol::openAi:
        return u"openAi"_s;
    case VoiceProtocol::mimo:
        return u"mimo"_s;
    case VoiceProtocol::doubao:
        return u"doubao"_s;
    case VoiceProtocol::deepseek:
        return u"deepseek"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<VoiceProtocol> voiceProtocolFromName(QStringView name)
{
    return enumFromText(kVoiceProtocols, voiceProtocolName, name);
}

} // namespace talvane
