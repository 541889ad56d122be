#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace talvane {

class KnowledgeMatcher;

/// The knowledge chunks of one project held in memory as their stored UTF-8,
/// so that a retrieval scores them in one pass instead of having SQLite
/// lower-case every chunk once per term. The owner decides when the content
/// is stale; this class only holds and ranks it. Not thread-safe.
class KnowledgeChunkCache final
{
public:
    void clear();
    void append(qint64 documentId, const QByteArray &name, int position, const QByteArray &content);

    /// Rows that contain at least one term, in retrieval order: most distinct
    /// terms found in the chunk text joined with its document name first, then
    /// the newer document (higher id), then the earlier chunk; at most `limit`.
    [[nodiscard]] QList<qsizetype> rank(const KnowledgeMatcher &matcher, int limit) const;

    [[nodiscard]] qsizetype size() const { return qsizetype(m_rows.size()); }
    [[nodiscard]] qint64 documentId(qsizetype row) const { return m_rows[size_t(row)].documentId; }
    [[nodiscard]] int position(qsizetype row) const { return m_rows[size_t(row)].position; }
    [[nodiscard]] QString name(qsizetype row) const;
    [[nodiscard]] QString content(qsizetype row) const;

private:
    struct Row
    {
        qint64 documentId;
        int position;
        qsizetype name;
        QByteArray content;
    };

    std::vector<Row> m_rows;
    QList<QByteArray> m_names;
    QHash<qint64, qsizetype> m_nameOfDocument;
};

} // namespace talvane
