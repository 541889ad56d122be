/*
 * Works out what a message's information line holds by matching the fields the user wants with the
 * data the message has. parts() asks the callback about the fields and takes its texts from
 * formatTime and characterCount. It keeps no result, so a later call reflects changed data or
 * preferences.
 */
#include "chat/chat_message_meta.h"

#include "chat/message_copy.h"
#include "i18n/i18n.h"

namespace talvane {

QString ChatMessageMeta::formatTime(qint64 milliseconds)
{
    if (milliseconds < 1000)
        return QStringLiteral("%1ms").arg(milliseconds);
    // Rounded to tenths in integers, so 1250 gives 1.3s and not a binary 1.2.
    const qint64 tenths = (milliseconds + 50) / 100;
    // Rounding carries into the seconds: 1949 gives 19 tenths and "1.9s", 1950 gives 20 tenths and
    // "2.0s".
    return QStringLiteral("%1.%2s").arg(tenths / 10).arg(tenths % 10);
}

qsizetype ChatMessageMeta::characterCount(const QString &content, bool assistant)
{
    return visibleCharacterCount(assistant ? readableMarkdown(content) : content);
}

ChatMessageMeta::Parts ChatMessageMeta::parts(const std::function<bool(ChatInfoField)> &shown) const
{
    Parts parts;
    // The modelId field governs the provider name as well; there is no separate question for it.
    const bool names = shown(ChatInfoField::modelId);
    parts.provider = names && providerName.has_value();
    parts.model = names && modelId.has_value();
    if (assistant && firstTokenMs && shown(ChatInfoField::firstFrame))
        parts.texts << T(QStringLiteral("i18n.first_text")) + u' ' + formatTime(*firstTokenMs);
    if (assistant && totalMs && shown(ChatInfoField::totalTime))
        parts.texts << T(QStringLiteral("i18n.time")) + u' ' + formatTime(*totalMs);
    if (assistant && shown(ChatInfoField::tokens)) {
        const auto count = [](const std::optional<qint64> &value) {
            return value ? QString::number(*value) : QString(QChar(0x2014));
        };
        // One known count is enough to show both items, the other as a dash. With neither known, a
        // message that has a model gets a single dash item, and one without a model gets none.
        if (inputTokens || outputTokens) {
            parts.texts << T(QStringLiteral("i18n.input")) + u' ' + count(inputTokens)
                        << T(QStringLiteral("i18n.output")) + u' ' + count(outputTokens);
        } else if (modelId) {
            parts.texts << QStringLiteral("Token \u2014");
        }
    }
    if (shown(ChatInfoField::characters)) {
        const qsizetype characters = knownCharacterCount.value_or(characterCount(content, assistant));
        parts.texts << QString::number(characters) + u' ' + T(QStringLiteral("i18n.chars"));
    }
    parts.copy = shown(ChatInfoField::copy);
    parts.speech = assistant && canSpeak && shown(ChatInfoField::speech);
    // While speech is loading the button stays visible but cannot be pressed.
    parts.speechPressable = parts.speech && speechEnabled && speechState != SpeechPlaybackState::loading;
    return parts;
}

} // namespace talvane
