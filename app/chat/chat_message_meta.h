#pragma once

#include "chat/speech_playback_state.h"
#include "core/app_preferences.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace talvane {

/// What the information line under a message shows: the provider with its
/// badge, the model, the text items (time to first text, total time, tokens,
/// characters), the copy button and the read-aloud button, each only when
/// the user's choice of fields shows it. A value type; no state.
struct ChatMessageMeta
{
    /// Which parts of the line are present, in the order they are drawn.
    struct Parts
    {
        bool provider = false;
        bool model = false;
        /// Localised text items, in order.
        QStringList texts;
        bool copy = false;
        bool speech = false;
        /// The read-aloud button may be pressed.
        bool speechPressable = false;

        /// Nothing to show: the line takes no space.
        [[nodiscard]] bool empty() const
        {
            return !provider && !model && texts.isEmpty() && !copy && !speech;
        }
    };

    /// The message is not the user's.
    bool assistant = false;
    QString content;
    std::optional<QString> modelId;
    std::optional<QString> providerName;
    std::optional<QString> providerPresetId;
    std::optional<qint64> firstTokenMs;
    std::optional<qint64> totalMs;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    /// The visible character count when already known (see `characterCount`).
    std::optional<qsizetype> knownCharacterCount;
    /// A read-aloud action exists for this message.
    bool canSpeak = false;
    SpeechPlaybackState speechState = SpeechPlaybackState::idle;
    bool speechEnabled = false;

    /// The parts shown when `shown` tells which fields the user wants.
    [[nodiscard]] Parts parts(const std::function<bool(ChatInfoField)> &shown) const;

    /// The number shown as the message's characters: the visible characters
    /// of a reply's readable text, or of a user's text as typed.
    [[nodiscard]] static qsizetype characterCount(const QString &content, bool assistant);

    /// A measured time: "999ms" below one second, else seconds with one
    /// decimal, "1.2s".
    [[nodiscard]] static QString formatTime(qint64 milliseconds);
};

} // namespace talvane
