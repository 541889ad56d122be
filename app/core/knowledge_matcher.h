#pragma once

#include <QByteArrayView>
#include <QStringList>

#include <array>
#include <vector>

namespace talvane {

/// Tells which of up to 32 terms occur in a UTF-8 text, with the result of
/// SQLite's `instr(lower(text), term) > 0` for each term: ASCII letters of the
/// text match their lower-case forms, every other byte matches only itself.
/// Terms are lower-case, as knowledgeTerms gives them.
///
/// Built once per query as an Aho-Corasick automaton over byte classes, so a
/// text is read once whatever the number of terms. Immutable after
/// construction; safe to share between threads.
class KnowledgeMatcher final
{
public:
    static constexpr qsizetype maxTerms = 32;

    /// Throws FormatError when there are more than 32 terms, or one is empty or
    /// holds an upper-case ASCII letter (which lower() text never contains).
    explicit KnowledgeMatcher(const QStringList &terms);

    /// Bit i is set when term i occurs in the concatenation of `first` and
    /// `second` (a term may span the joint, as it does in SQL's `a || b`).
    [[nodiscard]] quint32 find(QByteArrayView first, QByteArrayView second = {}) const;

    [[nodiscard]] qsizetype termCount() const { return m_termCount; }

private:
    /// Follows `text` from the row at `state`; returns the row reached.
    quint32 walk(QByteArrayView text, quint32 state, quint32 &found) const;

    qsizetype m_termCount = 0;
    /// Byte → class; class 0 holds every byte that no term contains.
    std::array<quint16, 256> m_classOf{};
    /// One row per automaton state: the mask of terms ending there, then the
    /// offset of the next row for each byte class.
    std::vector<quint32> m_rows;
};

} // namespace talvane
