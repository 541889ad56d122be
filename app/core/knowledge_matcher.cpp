/*
 * Finds which of several terms occur in a text in one pass over its bytes, using an Aho-Corasick
 * automaton. The constructor groups bytes into classes, builds a trie of the terms, completes it
 * into a DFA and flattens that into m_rows. find() then only follows transitions in walk(),
 * collecting a mask in which bit i stands for terms[i].
 */
#include "core/knowledge_matcher.h"

#include "core/errors.h"

#include <QList>

#include <deque>

using namespace Qt::StringLiterals;

namespace talvane {

KnowledgeMatcher::KnowledgeMatcher(const QStringList &terms) : m_termCount(terms.size())
{
    if (terms.size() > maxTerms)
        throw FormatError(u"at most %1 terms can be matched at once"_s.arg(maxTerms));

    QList<QByteArray> encoded;
    // Class 0 is shared by the bytes that occur in no term, and leads every state back to the
    // root. For "ab" and "bc" the letters get 1, 2 and 3, and `classes` ends at 4.
    quint16 classes = 1;
    for (const QString &term : terms) {
        // An upper-case letter's class is overwritten by the folding below, and an empty term
        // would end at the root and so match everywhere.
        if (term.isEmpty()
            || std::any_of(term.begin(), term.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; }))
            throw FormatError(u"a term must be non-empty and lower-case"_s);
        encoded.append(term.toUtf8());
        for (const char byte : encoded.back()) {
            if (m_classOf[uchar(byte)] == 0)
                m_classOf[uchar(byte)] = classes++;
        }
    }
    // lower() folds only ASCII letters: an upper-case letter of the text walks
    // the edge of its lower-case form.
    for (int c = 'A'; c <= 'Z'; ++c)
        m_classOf[c] = m_classOf[c - 'A' + 'a'];

    // The trie: children[state][class], -1 where absent; terms ending per state.
    std::vector<std::vector<int>> children(1, std::vector<int>(classes, -1));
    std::vector<quint32> endings(1, 0);
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        int state = 0;
        for (const char byte : std::as_const(encoded[i])) {
            const quint16 cls = m_classOf[uchar(byte)];
            if (children[state][cls] < 0) {
                children[state][cls] = int(children.size());
                children.emplace_back(classes, -1);
                endings.push_back(0);
            }
            state = children[state][cls];
        }
        // Equal terms end in the same state, and each sets its own bit.
        endings[state] |= quint32(1) << i;
    }

    // Breadth-first, every state inherits the endings of its failure state and
    // borrows its missing transitions, which turns the trie into a DFA.
    const quint32 width = classes + 1u;
    std::vector<int> failure(children.size(), 0);
    std::vector<std::vector<int>> next(children.size(), std::vector<int>(classes, 0));
    std::deque<int> queue;
    for (quint16 cls = 0; cls < classes; ++cls) {
        if (const int child = children[0][cls]; child >= 0) {
            next[0][cls] = child;
            queue.push_back(child);
        }
    }
    while (!queue.empty()) {
        const int state = queue.front();
        queue.pop_front();
        // With "she" and "he", the state after "she" fails to the one after "he" and so reports
        // both. Failure states are shallower, so breadth-first order has already completed them.
        endings[state] |= endings[failure[state]];
        for (quint16 cls = 0; cls < classes; ++cls) {
            const int child = children[state][cls];
            if (child < 0) {
                next[state][cls] = next[failure[state]][cls];
                continue;
            }
            failure[child] = next[failure[state]][cls];
            next[state][cls] = child;
            queue.push_back(child);
        }
    }

    m_rows.resize(children.size() * width);
    for (size_t state = 0; state < children.size(); ++state) {
        // A row holds the endings, then one transition per class. Targets are stored as row
        // offsets: with 4 classes the width is 5, and state 2 is stored as 10.
        quint32 *row = m_rows.data() + state * width;
        row[0] = endings[state];
        for (quint16 cls = 0; cls < classes; ++cls)
            row[1 + cls] = quint32(next[state][cls]) * width;
    }
}

quint32 KnowledgeMatcher::walk(QByteArrayView text, quint32 state, quint32 &found) const
{
    const quint32 *rows = m_rows.data();
    const std::array<quint16, 256> &classOf = m_classOf;
    quint32 mask = found;
    for (const char byte : text) {
        state = rows[state + 1 + classOf[uchar(byte)]];
        mask |= rows[state];
    }
    found = mask;
    return state;
}

quint32 KnowledgeMatcher::find(QByteArrayView first, QByteArrayView second) const
{
    quint32 found = 0;
    if (m_termCount == 0)
        return found;
    // The second text continues from the state the first one ended in, so a term may span the two:
    // "ab" is found in "xa" followed by "by".
    walk(second, walk(first, 0, found), found);
    return found;
}

} // namespace talvane
