#include "api/secret_redactor.h"

#include "i18n/i18n.h"

#include <QUrl>

#include <algorithm>

namespace talvane {

void SecretRedactor::addSecret(const QString &secret)
{
    addForm(secret);
    addForm(uriComponent(secret));
}

void SecretRedactor::addForm(const QString &form)
{
    if (form.isEmpty() || m_forms.contains(form))
        return;
    m_forms.append(form);
    // Longer forms first, so a form that contains another is replaced whole.
    std::stable_sort(m_forms.begin(), m_forms.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

QString SecretRedactor::redact(const QString &text) const
{
    if (m_forms.isEmpty())
        return text;
    const QString mark = T(QStringLiteral("i18n.redacted"));
    QString out = text;
    for (const QString &form : m_forms)
        out.replace(form, mark);
    return out;
}

bool SecretRedactor::containsSecret(QStringView text) const
{
    return std::any_of(m_forms.begin(), m_forms.end(),
                       [text](const QString &form) { return text.contains(form); });
}

QString SecretRedactor::uriComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

} // namespace talvane
