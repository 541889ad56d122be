#pragma once

#include "api/api_exception.h"
#include "api/secret_redactor.h"

#include <QByteArray>
#include <QString>

namespace talvane {

/// Turns a provider's error answers into user-facing failures.
class ProviderError final
{
public:
    ProviderError() = delete;

    /// Longest cleaned message in UTF-16 units before "…" is appended.
    static constexpr qsizetype messageLimit = 240;
    /// Bytes of an error body that are read at most.
    static constexpr qint64 bodyLimit = 16384;

    /// The provider's message in an error body: "error"."message", else a
    /// top-level "message", else the whole body; every form of the key
    /// redacted, white-space runs collapsed to one blank, trimmed, and cut to
    /// `messageLimit` units plus "…" (never inside a surrogate pair).
    [[nodiscard]] static QString cleanMessage(const QString &body, const SecretRedactor &redactor);

    /// The failure for an HTTP status outside 200–299 of a model request, with
    /// its body (already decoded leniently). `attachments` tells whether the
    /// request carried attachments. Never retry-safe, no status attached.
    [[nodiscard]] static ApiException fromResponse(int status, const QString &body, bool attachments,
                                                   const SecretRedactor &redactor);

    /// Whether an error body (HTTP body or stream error payload) reports an
    /// exceeded context window. Never throws.
    [[nodiscard]] static bool isContextLimit(const QByteArray &body);
};

} // namespace talvane
