#pragma once

#include "chat/model_group.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace talvane {

/// What a model catalog shows for a model list and a search query: one
/// section, flat or folded into vendor groups, as a list of rows. A non-empty
/// query (trimmed, matched as a substring without case) lists the matching ids
/// flat; an empty one folds the list when groupModelsByPrefix says so. At most
/// `maxRows` ids are listed flat or under one group.
///
/// The names of expanded groups belong to the state: they survive new queries
/// and new lists and are matched by group name. Grouping is worked out once
/// per list, so a keystroke costs one pass over the ids. Plain value type.
class ModelCatalogState final
{
public:
    static constexpr qsizetype maxRows = 100;

    struct Row
    {
        enum class Kind {
            /// A model id to choose: `text` is the id.
            model,
            /// A group's header: `text` is its name, `count` its size.
            group,
            /// "i18n.group_showing_first_100" under a long expanded group.
            groupNote,
            /// "i18n.no_matching_models" when nothing matches.
            empty,
        };
        Kind kind = Kind::model;
        QString text;
        qsizetype count = 0;
        bool expanded = false;

        friend bool operator==(const Row &, const Row &) = default;
    };

    /// Replaces the list, in the order to show; expanded groups stay.
    void setModels(QStringList models);
    void setQuery(const QString &query);
    /// Expands a collapsed group or collapses an expanded one.
    void toggleGroup(const QString &name);

    [[nodiscard]] const QStringList &models() const { return m_models; }
    [[nodiscard]] bool isExpanded(const QString &name) const { return m_expanded.contains(name); }
    [[nodiscard]] bool grouped() const { return m_query.isEmpty() && m_groups.has_value(); }
    /// The number of matching ids (all ids when grouped), for the header
    /// "i18n.model_picker_title".
    [[nodiscard]] qsizetype matchCount() const { return m_matchCount; }
    /// The section's footer key, or "".
    [[nodiscard]] QString footerKey() const;
    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }

private:
    void rebuild();

    QStringList m_models;
    /// The lower-case forms of `m_models`, matched against the query.
    QStringList m_lowerModels;
    std::optional<QList<ModelGroup>> m_groups;
    QString m_query;
    QSet<QString> m_expanded;
    qsizetype m_matchCount = 0;
    QList<Row> m_rows;
};

} // namespace talvane
