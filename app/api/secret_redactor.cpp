/*
 * Finds known secrets in text even when they come back re-encoded or broken across lines.
 * addSecret() turns each secret into one pattern with three alternatives (the text itself, Base64
 * and URL-safe Base64), built character by character. redact() and containsSecret() run the same
 * list, so both agree on what counts as a secret.
 */
#include "api/secret_redactor.h"

#include "i18n/i18n.h"

#include <algorithm>

namespace talvane {

namespace {

// Hex digits of either case, as a pattern.
QString anyCaseHex(uint value, int digits)
{
    // Case is ignored for the digits alone, so %2f and %2F both match while the secret itself
    // stays case-sensitive.
    return QStringLiteral("(?i:%1)").arg(value, digits, 16, QLatin1Char('0'));
}

// One character of a secret in each form it may be echoed in: as written,
// percent-encoded (its UTF-8 bytes) or JSON-escaped.
QString characterPattern(QStringView character)
{
    const QString literal = QRegularExpression::escape(character.toString());
    if (character.size() == 1 && character.front().isLetterOrNumber()
        && character.front().unicode() < 0x80)
        return literal;
    QStringList forms{literal};
    QString percent;
    for (const char byte : character.toUtf8())
        percent += QLatin1Char('%') + anyCaseHex(uchar(byte), 2);
    forms.append(percent);
    QString escaped;
    for (const QChar unit : character)
        escaped += QStringLiteral("\\\\u") + anyCaseHex(unit.unicode(), 4);
    forms.append(escaped);
    if (character == u"/")
        forms.append(QStringLiteral("\\\\/"));
    return QStringLiteral("(?:") + forms.join(QLatin1Char('|')) + QLatin1Char(')');
}

// `text` character by character, white space allowed between characters.
QString formPattern(const QString &text)
{
    QStringList characters;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is taken as one character, because its halves alone have no valid UTF-8
        // for the percent form.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        characters.append(characterPattern(QStringView(text).mid(i, length)));
        i += length - 1;
    }
    return characters.join(QStringLiteral("\\s*"));
}

// A Base64 form without its padding, then the padding if it is there.
QString base64Pattern(const QByteArray &bytes, QByteArray::Base64Options options)
{
    const QString unpadded = QString::fromLatin1(
        bytes.toBase64(options | QByteArray::OmitTrailingEquals));
    // The secret "a" encodes to YQ== and so allows up to two padding signs, "ab" encodes to YWI=
    // and allows one, and three bytes need none.
    const qsizetype padding = bytes.toBase64(options).size() - unpadded.size();
    QString pattern = formPattern(unpadded);
    if (padding > 0)
        pattern +=
            QStringLiteral("(?:\\s*%1){0,%2}").arg(characterPattern(u"="), QString::number(padding));
    return pattern;
}

} // namespace

void SecretRedactor::addSecret(const QString &secret)
{
    // An empty pattern would match at every position, and redact() would put the mark between all
    // characters.
    if (secret.isEmpty())
        return;
    const QByteArray bytes = secret.toUtf8();
    const QStringList forms{formPattern(secret), base64Pattern(bytes, QByteArray::Base64Encoding),
                            base64Pattern(bytes, QByteArray::Base64UrlEncoding)};
    // With Unicode properties, \s between the characters also matches spaces outside ASCII, such
    // as the no-break space.
    QRegularExpression pattern(QStringLiteral("(?:") + forms.join(QStringLiteral(")|(?:"))
                                   + QLatin1Char(')'),
                               QRegularExpression::UseUnicodePropertiesOption);
    pattern.optimize();
    m_patterns.append(std::move(pattern));
}

QString SecretRedactor::redact(const QString &text) const
{
    if (m_patterns.isEmpty())
        return text;
    const QString mark = T(QStringLiteral("i18n.redacted"));
    QString out = text;
    for (const QRegularExpression &pattern : m_patterns)
        out.replace(pattern, mark);
    return out;
}

bool SecretRedactor::containsSecret(QStringView text) const
{
    return std::any_of(m_patterns.begin(), m_patterns.end(), [text](const QRegularExpression &pattern) {
        return pattern.match(text).hasMatch();
    });
}

} // namespace talvane
