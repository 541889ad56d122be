/*
 * Derives the rows of a model picker from the model list, the query and the expanded group names.
 * Each setter updates its own input and then rebuilds all rows, so rows and match count stay in
 * step with the inputs.
 */
#include "chat/model_catalog_state.h"

namespace talvane {

void ModelCatalogState::setModels(QStringList models)
{
    m_models = std::move(models);
    m_lowerModels.clear();
    m_lowerModels.reserve(m_models.size());
    // Keeps the same order and length as `m_models`, because the rebuild reads both lists by one
    // index.
    for (const QString &model : std::as_const(m_models))
        m_lowerModels.append(model.toLower());
    m_groups = groupModelsByPrefix(m_models);
    rebuild();
}

void ModelCatalogState::setQuery(const QString &query)
{
    const QString normalized = query.trimmed().toLower();
    // Compares the normalized form, so typing a trailing space or changing case rebuilds nothing.
    if (normalized == m_query)
        return;
    m_query = normalized;
    rebuild();
}

void ModelCatalogState::toggleGroup(const QString &name)
{
    // `remove` answers whether the name was there, so one call both tests and collapses.
    if (!m_expanded.remove(name))
        m_expanded.insert(name);
    rebuild();
}

QString ModelCatalogState::footerKey() const
{
    if (grouped())
        return QStringLiteral("i18n.grouped_by_service_or_model");
    return m_matchCount > maxRows ? QStringLiteral("i18n.showing_the_first_100_results") : QString();
}

void ModelCatalogState::rebuild()
{
    m_rows.clear();
    if (grouped()) {
        m_matchCount = m_models.size();
        for (const ModelGroup &group : std::as_const(*m_groups)) {
            const bool expanded = m_expanded.contains(group.name);
            m_rows.append(Row{Row::Kind::group, group.name, group.models.size(), expanded});
            if (!expanded)
                continue;
            for (const QString &model : group.models.first(std::min(group.models.size(), maxRows)))
                m_rows.append(Row{Row::Kind::model, model});
            if (group.models.size() > maxRows)
                m_rows.append(Row{Row::Kind::groupNote});
        }
        return;
    }
    m_matchCount = 0;
    for (qsizetype i = 0; i < m_models.size(); ++i) {
        if (!m_query.isEmpty() && !m_lowerModels.at(i).contains(m_query))
            continue;
        // Counting goes on past the row limit: 150 matches give 100 rows and a count of 150, which
        // the footer needs to see that rows were cut.
        if (++m_matchCount <= maxRows)
            m_rows.append(Row{Row::Kind::model, m_models.at(i)});
    }
    if (m_matchCount == 0)
        m_rows.append(Row{Row::Kind::empty});
}

} // namespace talvane
