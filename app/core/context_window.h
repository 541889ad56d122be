#pragma once

#include "core/errors.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>

namespace talvane {

/// The newest turn of a history does not fit the context window.
/// Carries the interface-text key of the failure.
class ChatContextException final : public Error
{
public:
    ChatContextException() : Error(QString::fromLatin1(key)) {}
    static constexpr const char *key = "i18n.context_limit_local";
};

/// One message of a protocol history as the window cut sees it.
struct ContextMessage
{
    QString role;
    QString content;
};

/// Token estimation and context-window fitting without a tokenizer (the chat
/// knows it as ChatContext). Stateless; every function is safe from any thread.
class ContextWindow final
{
public:
    ContextWindow() = delete;

    static constexpr std::array<int, 8> windows{8192,   16384,  32768,  65536,
                                                131072, 262144, 524288, 1048576};
    static constexpr int defaultWindow = 32768;
    /// Kept free beside the reserved reply tokens.
    static constexpr int safetyTokens = 256;
    /// Added to the estimate of every message and of the system prompt.
    static constexpr int messageOverhead = 8;

    /// ASCII letters, digits and spaces count a third each (rounded up over the
    /// text); other code points 1 below 128, 2 in the BMP, 3 above it.
    [[nodiscard]] static int estimateTokens(QStringView text);

    /// Index of the first message kept so that the history fits the window:
    /// whole turns (from one "user" message to the next), newest first, stop at
    /// the first turn that does not fit. Throws ChatContextException when even
    /// the newest turn does not fit. An empty history returns 0 unchecked.
    /// `extraTokens[i]` is added to message i (attachments); missing entries count 0.
    [[nodiscard]] static qsizetype selectStart(const QList<ContextMessage> &messages,
                                               const QList<int> &extraTokens, int reservedOutputTokens,
                                               QStringView systemPrompt, int window);

    /// The kept tail of `messages` (see selectStart).
    [[nodiscard]] static QList<ContextMessage> select(const QList<ContextMessage> &messages,
                                                      const QList<int> &extraTokens,
                                                      int reservedOutputTokens, QStringView systemPrompt,
                                                      int window);

    /// The stored window setting, or 32768 when absent or not one of `windows`.
    [[nodiscard]] static int parseWindow(const QString &stored);

    /// "8K Token" … "512K Token", "1M Token".
    [[nodiscard]] static QString windowLabel(int tokens);
};

} // namespace talvane
