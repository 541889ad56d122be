#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace talvane {

/// Keeps secrets (API keys) out of texts shown to the user. A secret is known
/// in the forms it may take inside a text: as written and percent-encoded as a
/// URI component (plus any extra form a caller adds, such as Base64). Empty
/// secrets are ignored. Plain value type; safe from any thread.
class SecretRedactor final
{
public:
    SecretRedactor() = default;
    explicit SecretRedactor(const QString &secret) { addSecret(secret); }

    /// Adds the secret and its URI-component encoding.
    void addSecret(const QString &secret);
    /// Adds one more literal form of a secret.
    void addForm(const QString &form);

    /// `text` with every occurrence of every form replaced by the looked-up
    /// text of "i18n.redacted".
    [[nodiscard]] QString redact(const QString &text) const;
    /// Whether any form occurs in `text`.
    [[nodiscard]] bool containsSecret(QStringView text) const;
    [[nodiscard]] const QStringList &forms() const noexcept { return m_forms; }

    /// The encoding of ECMAScript's encodeURIComponent: UTF-8, percent-encoded
    /// with capital hex digits, leaving letters, digits and "-_.!~*'()".
    [[nodiscard]] static QString uriComponent(const QString &text);

private:
    QStringList m_forms;
};

} // namespace talvane
