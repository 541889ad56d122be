/*
 * Makes one-line topic titles, either straight from a message or from a model's reply that is
 * first stripped of its wrapping. Both paths end in the same collapse and cut, in that order, so
 * the limit applies to the cleaned text.
 */
#include "core/topic_title.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

QString collapseWhiteSpace(const QString &text)
{
    static const QRegularExpression spaces(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.replace(spaces, u" "_s);
    return out.trimmed();
}

QString cutTitle(const QString &title)
{
    if (title.size() <= topicTitleLimit)
        return title;
    qsizetype cut = topicTitleLimit;
    // The text is longer than the limit here, so the unit at `cut` exists. A pair at units 27 and
    // 28 moves the cut from 28 to 27.
    if (title.at(cut - 1).isHighSurrogate() && title.at(cut).isLowSurrogate())
        --cut;
    return title.left(cut) + u'…';
}

} // namespace

QString initialTopicTitle(const QString &text)
{
    return cutTitle(collapseWhiteSpace(text));
}

std::optional<QString> normalizeGeneratedTopicTitle(const QString &reply)
{
    static const QRegularExpression lineBreaks(u"[\\r\\n]+"_s);
    static const QRegularExpression label(u"^(标题|Title)\\s*[:：]\\s*"_s,
                                          QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression edgeMarks(u"^[#*\"“”「」]+|[#*\"“”「」]+$"_s);

    QString line;
    for (const QString &piece : reply.split(lineBreaks)) {
        line = piece.trimmed();
        if (!line.isEmpty())
            break;
    }
    // The label goes before the marks: `Title: "Trip"` becomes `"Trip"` and then `Trip`, while the
    // reverse order would leave the opening quote.
    line.remove(label);
    line.remove(edgeMarks);
    line = collapseWhiteSpace(line);
    if (line.isEmpty())
        return std::nullopt;
    return cutTitle(line);
}

} // namespace talvane
