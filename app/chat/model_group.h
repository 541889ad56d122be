#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace talvane {

/// One fold of a long model list: the vendor prefix its ids share, as first
/// written (or the key "i18n.other_models" for the ids left over), and its ids
/// in list order.
struct ModelGroup
{
    /// The name of the group of the ids that share no surviving prefix.
    static constexpr const char *otherModelsKey = "i18n.other_models";

    QString name;
    QStringList models;

    friend bool operator==(const ModelGroup &, const ModelGroup &) = default;
};

/// Folds a model list into vendor groups, or answers none when the list reads
/// better flat. A prefix is the text before the first "/" when that stands
/// after the first character, else before the first "-"; it needs at least two
/// characters and a non-empty rest, and a prefix before "-" must be a letter
/// followed by letters, digits, "_" or ".". Prefixes are compared without
/// case; a group needs 3 ids. Lists under 20 ids, lists whose groups hold
/// fewer than 8 ids together, and lists that one group holds whole stay flat.
/// Groups come sorted by their lower-case names; the remaining ids, sorted by
/// code units, form the last group, named `otherModelsKey`.
[[nodiscard]] std::optional<QList<ModelGroup>> groupModelsByPrefix(const QStringList &models);

} // namespace talvane
