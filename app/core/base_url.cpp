/*
 * Checks a typed API address and returns it trimmed, without trailing slashes. Control characters
 * are tested before the text is parsed, and each failed check throws a localised FormatError. QUrl
 * only judges the address; the result is cut from the typed text, so its spelling survives.
 */
#include "core/base_url.h"

#include "core/errors.h"
#include "i18n/i18n.h"

#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// User information anywhere in the authority, also an empty one ("https://@h"),
/// which QUrl drops without a trace.
bool hasUserInfo(const QString &text, const QUrl &url)
{
    if (!url.userInfo().isEmpty())
        return true;
    const qsizetype start = text.indexOf(u"://"_s);
    if (start < 0)
        return false;
    qsizetype end = start + 3;
    while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
        ++end;
    return text.mid(start + 3, end - start - 3).contains(u'@');
}

} // namespace

bool containsControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

QString validateBaseUrl(const QString &text)
{
    QString trimmed = text.trimmed();
    if (containsControlCharacter(trimmed))
        throw FormatError(T(u"i18n.api_base_control_characters"_s));

    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment()
        || hasUserInfo(trimmed, url))
        throw FormatError(T(u"i18n.enter_a_valid_api_base"_s));

    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    const bool loopback = host == u"localhost" || host == u"127.0.0.1" || host == u"::1";
    if (scheme != u"https" && !(scheme == u"http" && loopback))
        throw FormatError(T(u"i18n.the_api_url_must_use"_s));

    qsizetype end = trimmed.size();
    while (end > 0 && trimmed[end - 1] == u'/')
        --end;
    trimmed.truncate(end);
    return trimmed;
}

} // namespace talvane
