/*
 * Trims the link text, parses it strictly and returns a QUrl only after validity, host and scheme
 * all pass.
 */
#include "chat/chat_link.h"

namespace talvane {

std::optional<QUrl> openableLink(const QString &href)
{
    const QUrl url(href.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https"))
        return std::nullopt;
    return url;
}

} // namespace talvane
