/*
 * Shortens the front of a one-line excerpt until the matched query fits the width, measuring
 * candidate texts with the caller's function.
 */
#include "chat/history_excerpt_fit.h"

namespace talvane {

QString fitHistoryExcerpt(const QString &excerpt, QStringView query, qreal width,
                          const std::function<qreal(QStringView)> &measure)
{
    static const QString ellipsis(u'…');
    if (measure(excerpt) <= width)
        return excerpt;
    // The excerpt's runs of white space are single spaces: so must the query's be.
    const QString needle = query.toString().simplified();
    const qsizetype hit = needle.isEmpty() ? -1 : excerpt.indexOf(needle, 0, Qt::CaseInsensitive);
    if (hit <= 0)
        return excerpt;
    const qsizetype matchEnd = hit + needle.size();
    if (measure(QStringView(excerpt).first(matchEnd)) + measure(ellipsis) <= width)
        return excerpt;

    const qsizetype textStart = excerpt.startsWith(ellipsis) ? ellipsis.size() : 0;
    qsizetype start = hit;
    // The earliest start that fits keeps the most context. With one unit per character, "aaaa bbbb
    // cccc", query "bbbb" and width 8, the hit is 5 and start 3 is the first to fit, giving "…a
    // bbbb cccc". If none fits, the text starts at the match.
    for (qsizetype candidate = textStart + 1; candidate < hit; ++candidate) {
        // Starting on a low surrogate would split a character in two.
        if (excerpt.at(candidate).isLowSurrogate())
            continue;
        const QString shown = ellipsis + excerpt.sliced(candidate, matchEnd - candidate);
        if (measure(shown) + measure(ellipsis) <= width) {
            start = candidate;
            break;
        }
    }
    while (start < hit && excerpt.at(start).isSpace())
        ++start;
    return ellipsis + excerpt.sliced(start);
}

} // namespace talvane
