#pragma once

#include "chat/model_catalog_state.h"

#include <QWidget>

namespace talvane {

class IosLabel;
class ModelCatalogRows;

/// A long model list as one section of a grouped list: searched by
/// substring, or folded into collapsible vendor groups (see
/// ModelCatalogState). The rows are painted, not widgets, and only those in
/// the exposed area are, so a new query costs one pass over the ids and a
/// repaint. Clicking a model emits `modelSelected`; clicking a group's header
/// expands or collapses it. GUI thread only.
class ModelCatalog final : public QWidget
{
    Q_OBJECT

public:
    explicit ModelCatalog(QWidget *parent = nullptr);

    /// Replaces the list; expanded groups stay expanded.
    void setModels(QStringList models);
    void setQuery(const QString &query);
    [[nodiscard]] const ModelCatalogState &state() const { return m_state; }
    /// The painted rows, which take the clicks.
    [[nodiscard]] QWidget *rowArea() const;
    /// Where row `row` of `state().rows()` is, in rowArea()'s coordinates.
    [[nodiscard]] QRect rowRect(qsizetype row) const;

Q_SIGNALS:
    void modelSelected(const QString &model);

private:
    void refresh();
    void activate(qsizetype row);

    ModelCatalogState m_state;
    ModelCatalogRows *m_rows;
    IosLabel *m_header;
    IosLabel *m_footer;
};

} // namespace talvane
