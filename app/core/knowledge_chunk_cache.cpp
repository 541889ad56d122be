/*
 * Stores chunks in the order appended and ranks them by the terms a KnowledgeMatcher finds in
 * them. rank() answers row indexes, which the accessors turn back into a chunk's data; the indexes
 * stay valid until clear().
 */
#include "core/knowledge_chunk_cache.h"

#include "core/knowledge_matcher.h"

#include <algorithm>
#include <bit>

namespace talvane {

void KnowledgeChunkCache::clear()
{
    m_rows.clear();
    m_names.clear();
    m_nameOfDocument.clear();
}

void KnowledgeChunkCache::append(qint64 documentId, const QByteArray &name, int position,
                                 const QByteArray &content)
{
    // A document's name is stored once, with its first chunk; a different name passed later for
    // the same id is ignored.
    auto slot = m_nameOfDocument.constFind(documentId);
    if (slot == m_nameOfDocument.cend()) {
        m_names.append(name);
        slot = m_nameOfDocument.insert(documentId, m_names.size() - 1);
    }
    m_rows.push_back({documentId, position, *slot, content});
}

QList<qsizetype> KnowledgeChunkCache::rank(const KnowledgeMatcher &matcher, int limit) const
{
    struct Candidate
    {
        int score;
        qint64 documentId;
        int position;
        qsizetype row;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows[i];
        const quint32 found = matcher.find(row.content, m_names[row.name]);
        // The mask has one bit per term, so 0b101 scores 2 however often those terms occur.
        if (found != 0)
            candidates.push_back({std::popcount(found), row.documentId, row.position, qsizetype(i)});
    }
    const auto before = [](const Candidate &a, const Candidate &b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.documentId != b.documentId)
            return a.documentId > b.documentId;
        return a.position < b.position;
    };
    // A negative limit counts as 0. Only the rows up to `end` get sorted; the rest stay in no
    // particular order.
    const auto end = candidates.begin()
                     + std::min<qsizetype>(std::max(limit, 0), qsizetype(candidates.size()));
    std::partial_sort(candidates.begin(), end, candidates.end(), before);

    QList<qsizetype> rows;
    rows.reserve(end - candidates.begin());
    for (auto it = candidates.begin(); it != end; ++it)
        rows.append(it->row);
    return rows;
}

QString KnowledgeChunkCache::name(qsizetype row) const
{
    // `row` must lie between 0 and size() - 1, as the indexes from rank() do.
    return QString::fromUtf8(m_names[m_rows[size_t(row)].name]);
}

QString KnowledgeChunkCache::content(qsizetype row) const
{
    return QString::fromUtf8(m_rows[size_t(row)].content);
}

} // namespace talvane
