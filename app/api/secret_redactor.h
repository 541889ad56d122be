#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

namespace talvane {

/// Keeps secrets (API keys) out of texts shown to the user. A secret is found
/// in the forms a server may echo it in:
/// - as written, or with any of its characters percent-encoded (capital or
///   small hex digits, so also the URI-component encoding) or JSON-escaped
///   ("\/", "\u002b" with either case of hex digits);
/// - the standard Base64 and the base64url form of its UTF-8 bytes, with or
///   without padding, in the same character forms;
/// - any of these split by white space (a line break) between characters.
/// Empty secrets are ignored. Every client (model, search, speech) uses this
/// one set of forms. Plain value type; safe from any thread.
class SecretRedactor final
{
public:
    SecretRedactor() = default;
    explicit SecretRedactor(const QString &secret) { addSecret(secret); }

    /// Adds the secret in all its forms.
    void addSecret(const QString &secret);

    /// `text` with every occurrence of every form replaced by the looked-up
    /// text of "i18n.redacted".
    [[nodiscard]] QString redact(const QString &text) const;
    /// Whether any form occurs in `text`.
    [[nodiscard]] bool containsSecret(QStringView text) const;

private:
    QList<QRegularExpression> m_patterns;
};

} // namespace talvane
