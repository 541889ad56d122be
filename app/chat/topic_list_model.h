#pragma once

#include "core/chat_topic.h"
#include "core/history_match.h"

#include <QAbstractListModel>
#include <QList>

namespace talvane {

class TopicListState;

/// The rows of the topic list over its state: the visible topics, or while a
/// search text is set the history hits followed by one footer row; no rows
/// while a search runs or when there is nothing to show (the list then shows
/// its spinner or empty view). The row set is rebuilt only when the state's
/// lists were replaced; other changes (the current topic, a loaded project
/// name) only repaint. GUI thread only; the state must outlive the model.
class TopicListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum class Kind { topic, hit, footer };

    enum Role {
        KindRole = Qt::UserRole + 1,
        SubtitleRole,
        TopicIdRole,
        /// The hit's message id; invalid for a title hit and for topics.
        MessageIdRole,
        CurrentRole,
        WatchRole,
        SearchedRole,
        /// The search text a hit row's excerpt was found with; empty for topics.
        QueryRole,
    };

    explicit TopicListModel(TopicListState &state, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    [[nodiscard]] Kind kind(int row) const;
    /// The topic of a topic or hit row.
    [[nodiscard]] const ChatTopic &topic(int row) const;
    [[nodiscard]] const HistoryMatch &hit(int row) const;

private:
    enum class Mode { none, topics, hits };

    void refresh();

    TopicListState &m_state;
    Mode m_mode = Mode::none;
    QList<ChatTopic> m_topics;
    QList<HistoryMatch> m_hits;
};

} // namespace talvane
