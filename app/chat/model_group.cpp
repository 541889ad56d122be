/*
 * Sorts model ids into groups by prefix in one pass, then dissolves the groups that are too small
 * into the leftovers. Only then does it judge whether the grouping is worth showing.
 */
#include "chat/model_group.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace talvane {

namespace {

constexpr qsizetype minimumListSize = 20;
constexpr qsizetype minimumGroupSize = 3;
constexpr qsizetype minimumGroupedTotal = 8;

/// The vendor prefix of a model id, or none when the id stands alone.
std::optional<QString> prefixOf(const QString &model)
{
    static const QRegularExpression dashPrefix(QStringLiteral("^[\\p{L}][\\p{L}\\p{N}_.]*$"));
    const qsizetype slash = model.indexOf(u'/');
    const bool bySlash = slash > 0;
    const qsizetype separator = bySlash ? slash : model.indexOf(u'-');
    // Covers a missing separator (-1), a one-character prefix and an empty rest. "abc/x-1" and
    // "abc-x" both give "abc", but "a/b-c" gives none, as a slash found after the first character
    // rules out the dash.
    if (separator < 2 || separator == model.size() - 1)
        return std::nullopt;
    QString prefix = model.left(separator);
    if (!bySlash && !dashPrefix.match(prefix).hasMatch())
        return std::nullopt;
    return prefix;
}

} // namespace

std::optional<QList<ModelGroup>> groupModelsByPrefix(const QStringList &models)
{
    if (models.size() < minimumListSize)
        return std::nullopt;
    QList<ModelGroup> groups;
    QHash<QString, qsizetype> groupByKey;
    QStringList others;
    for (const QString &model : models) {
        const std::optional<QString> prefix = prefixOf(model);
        if (!prefix) {
            others.append(model);
            continue;
        }
        const QString key = prefix->toLower();
        auto found = groupByKey.constFind(key);
        if (found == groupByKey.cend()) {
            // The map holds indexes rather than pointers, since appending to `groups` may move its
            // elements. The first spelling met becomes the name.
            found = groupByKey.insert(key, groups.size());
            groups.append(ModelGroup{*prefix, {}});
        }
        groups[*found].models.append(model);
    }

    QList<ModelGroup> surviving;
    qsizetype grouped = 0;
    for (ModelGroup &group : groups) {
        if (group.models.size() >= minimumGroupSize) {
            grouped += group.models.size();
            surviving.append(std::move(group));
        } else {
            others.append(group.models);
        }
    }
    // Groups of 3 and 4 ids hold 7 together and stay flat. One group with 19 of 20 ids folds, with
    // all 20 it does not.
    if (grouped < minimumGroupedTotal || (surviving.size() == 1 && grouped == models.size()))
        return std::nullopt;

    // Names differ even in lower case, because that was the map key, so no ties arise. The
    // leftovers are appended after sorting to stay last.
    std::sort(surviving.begin(), surviving.end(), [](const ModelGroup &a, const ModelGroup &b) {
        return a.name.toLower() < b.name.toLower();
    });
    if (!others.isEmpty()) {
        std::sort(others.begin(), others.end());
        surviving.append(ModelGroup{QString::fromLatin1(ModelGroup::otherModelsKey), others});
    }
    return surviving;
}

} // namespace talvane
