/*
 * Turns the list state into rows by keeping a mode and the lists last shown. A change of the state
 * runs the refresh, which either repaints the rows in place or swaps mode and lists inside a model
 * reset, so a view does not see them half replaced. Row count and row kind come from these kept
 * lists, while subtitle, current topic and marks are asked from the state at the moment of
 * painting.
 */
#include "chat/topic_list_model.h"

#include "chat/topic_list_state.h"
#include "i18n/i18n.h"

using namespace Qt::StringLiterals;

namespace talvane {

TopicListModel::TopicListModel(TopicListState &state, QObject *parent)
    : QAbstractListModel(parent), m_state(state)
{
    connect(&m_state, &TopicListState::changed, this, &TopicListModel::refresh);
    // The state may have been loaded before the connection was made, so its present lists are
    // taken over here.
    refresh();
}

int TopicListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    switch (m_mode) {
    case Mode::none:
        return 0;
    case Mode::topics:
        return int(m_topics.size());
    case Mode::hits:
        // The extra row is the footer: three hits give rows 0 to 2 and the footer at row 3.
        return int(m_hits.size()) + 1;
    }
    return 0;
}

TopicListModel::Kind TopicListModel::kind(int row) const
{
    if (m_mode == Mode::topics)
        return Kind::topic;
    return row < m_hits.size() ? Kind::hit : Kind::footer;
}

// The row must be a topic or a hit: the footer's row lies one past the end of the hits.
const ChatTopic &TopicListModel::topic(int row) const
{
    return m_mode == Mode::topics ? m_topics.at(row) : m_hits.at(row).topic;
}

const HistoryMatch &TopicListModel::hit(int row) const
{
    return m_hits.at(row);
}

QVariant TopicListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int row = index.row();
    const Kind rowKind = kind(row);
    if (role == KindRole)
        return int(rowKind);
    if (rowKind == Kind::footer)
        return role == Qt::DisplayRole ? QVariant(T(u"i18n.history_matches_detail"_s)) : QVariant();
    const ChatTopic &rowTopic = topic(row);
    switch (role) {
    case Qt::DisplayRole:
        return rowTopic.title;
    case SubtitleRole:
        return rowKind == Kind::hit ? m_hits.at(row).excerpt : m_state.subtitle(rowTopic);
    case TopicIdRole:
        return rowTopic.id;
    case MessageIdRole:
        return rowKind == Kind::hit && m_hits.at(row).messageId ? QVariant(*m_hits.at(row).messageId)
                                                                : QVariant();
    case CurrentRole:
        return m_state.currentTopicId() == rowTopic.id;
    case WatchRole:
        return m_state.isWatchTopic(rowTopic.id);
    case SearchedRole:
        return m_state.isSearchedTopic(rowTopic.id);
    case QueryRole:
        return rowKind == Kind::hit ? m_state.searchText().trimmed() : QString();
    default:
        return {};
    }
}

void TopicListModel::refresh()
{
    Mode mode = Mode::topics;
    if (m_state.showsSearch())
        mode = m_state.searching() || m_state.hits().isEmpty() ? Mode::none : Mode::hits;
    // A copied QList shares its buffer until one side changes, so the same pointer and size mean
    // the state still holds the list shown here. The copy kept here also holds the old buffer
    // alive, so a new list cannot turn up at the same address.
    const bool same = mode == m_mode
                      && (mode == Mode::none
                          || (mode == Mode::topics
                                  ? m_topics.constData() == m_state.visibleTopics().constData()
                                        && m_topics.size() == m_state.visibleTopics().size()
                                  : m_hits.constData() == m_state.hits().constData()
                                        && m_hits.size() == m_state.hits().size()));
    if (same) {
        // Without rows there is no valid index to report.
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    beginResetModel();
    m_mode = mode;
    m_topics = mode == Mode::topics ? m_state.visibleTopics() : QList<ChatTopic>();
    m_hits = mode == Mode::hits ? m_state.hits() : QList<HistoryMatch>();
    endResetModel();
}

} // namespace talvane
