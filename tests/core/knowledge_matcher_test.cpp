/*
 * Checks the multi-term text search and the ranking built on it. KnowledgeMatcher takes a list of
 * terms and find returns a bit mask, bit i set when term i occurs in the two byte strings read as
 * one joined text. Fixed rows cover the edge cases, and random texts are compared with a plain
 * substring search. The last test feeds chunks to a KnowledgeChunkCache and checks the row order
 * that rank derives from such matches.
 */
#include "core/errors.h"
#include "core/knowledge_chunk_cache.h"
#include "core/knowledge_matcher.h"

#include "test_main.h"

#include <QRandomGenerator>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// What `instr(lower(text), term) > 0` answers, spelled out plainly.
quint32 referenceFind(const QByteArray &text, const QStringList &terms)
{
    // Folds ASCII letters only: the bytes of other UTF-8 characters lie above 'Z' or, as signed
    // char, below 'A', so they pass unchanged.
    QByteArray lowered = text;
    for (char &c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    quint32 found = 0;
    for (qsizetype i = 0; i < terms.size(); ++i) {
        // Bit i belongs to terms[i], so the list may hold at most 32 terms, or the shift would
        // exceed the mask.
        if (lowered.contains(terms[i].toUtf8()))
            found |= quint32(1) << i;
    }
    return found;
}

} // namespace

class KnowledgeMatcherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void find_data()
    {
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<quint32>("found");
        // Bits from the lowest: cloud 1, lou 2, ud 4, 模型 8. A text with "cloud" holds the first
        // three, hence 0b0111.
        const QStringList words{u"cloud"_s, u"lou"_s, u"ud"_s, u"模型"_s};
        QTest::newRow("none") << words << u"nothing here"_s << QString() << 0u;
        QTest::newRow("overlapping") << words << u"a cloud"_s << QString() << 0b0111u;
        QTest::newRow("upper case text") << words << u"CLOUD"_s << QString() << 0b0111u;
        QTest::newRow("ideographs") << words << u"语言模型"_s << QString() << 0b1000u;
        // Neither part holds a term, but "clo" + "ud.md" reads "cloud.md", which gives 1 + 2 + 4.
        QTest::newRow("across the joint") << words << u"clo"_s << u"ud.md"_s << 0b0111u;
        QTest::newRow("only in second") << words << u"x"_s << u"模型.txt"_s << 0b1000u;
        // After "abc" the search is still partway through "abcd", yet "bc" has just ended and must
        // be reported although the next byte breaks the longer term.
        QTest::newRow("suffix via failure link")
            << QStringList{u"abcd"_s, u"bc"_s} << u"xabcx"_s << QString() << 0b10u;
        QTest::newRow("non-ASCII upper case stays")
            << QStringList{u"é"_s} << u"CAFÉ"_s << QString() << 0u;
        QTest::newRow("no terms") << QStringList{} << u"anything"_s << QString() << 0u;
    }
    void find()
    {
        QFETCH(QStringList, terms);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(quint32, found);
        QCOMPARE(KnowledgeMatcher(terms).find(first.toUtf8(), second.toUtf8()), found);
    }

    // More than 32 terms, empty terms and upper-case terms are refused.
    void refusedTerms_data()
    {
        QTest::addColumn<QStringList>("terms");
        QStringList many;
        // One term more than a quint32 has bits; the terms are otherwise valid, so only their
        // number can cause the refusal.
        for (int i = 0; i < 33; ++i)
            many.append(u"t%1"_s.arg(i));
        QTest::newRow("33 terms") << many;
        QTest::newRow("empty") << QStringList{u"ok"_s, QString()};
        QTest::newRow("upper case") << QStringList{u"Ok"_s};
    }
    void refusedTerms()
    {
        QFETCH(QStringList, terms);
        // The braces matter: as a statement, KnowledgeMatcher(terms) would declare a new variable
        // named terms.
        QVERIFY_THROWS_EXCEPTION(FormatError, KnowledgeMatcher{terms});
    }

    // Random texts over a small alphabet agree with the plain substring test.
    void randomAgreement()
    {
        // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
        QRandomGenerator rng(7);
        const QStringList alphabet{u"a"_s, u"b"_s, u"A"_s, u"B"_s, u"语"_s, u"言"_s, u"_"_s, u" "_s};
        const auto randomText = [&](int length) {
            QString text;
            for (int i = 0; i < length; ++i)
                text += alphabet[rng.bounded(alphabet.size())];
            return text;
        };
        for (int round = 0; round < 200; ++round) {
            QStringList terms;
            const int count = 1 + rng.bounded(32);
            for (int i = 0; i < count; ++i) {
                // Makes the term acceptable to the matcher: "A b" becomes "ab", and a term of
                // spaces alone becomes empty and is skipped.
                QString term = randomText(1 + rng.bounded(4)).toLower().remove(u' ');
                if (!term.isEmpty())
                    terms.append(term);
            }
            const KnowledgeMatcher matcher(terms);
            const QByteArray first = randomText(rng.bounded(40)).toUtf8();
            const QByteArray second = randomText(rng.bounded(10)).toUtf8();
            QCOMPARE(matcher.find(first, second), referenceFind(first + second, terms));
        }
    }

    // Ranking: more distinct terms first, then the newer document, then the earlier chunk.
    void rank()
    {
        // Distinct terms per chunk, names included: document 1 has 3 and 1, document 2 has 1 and
        // 2, document 3 has 2 and 1. Equal counts put the higher document id first.
        KnowledgeChunkCache cache;
        cache.append(1, "alpha.md", 0, "alpha beta gamma");
        cache.append(1, "alpha.md", 1, "nothing");
        cache.append(2, "notes", 0, "beta");
        cache.append(2, "notes", 1, "gamma beta");
        cache.append(3, "beta.txt", 2, "gamma");
        cache.append(3, "beta.txt", 0, "zeta");
        const KnowledgeMatcher matcher({u"alpha"_s, u"beta"_s, u"gamma"_s});

        QList<qsizetype> rows = cache.rank(matcher, 100);
        QList<std::pair<qint64, int>> order;
        for (const qsizetype row : rows)
            order.append({cache.documentId(row), cache.position(row)});
        // Document 1 chunk 1 matches "alpha" through its name.
        const QList<std::pair<qint64, int>> expected{{1, 0}, {3, 2}, {2, 1}, {3, 0}, {2, 0}, {1, 1}};
        QCOMPARE(order, expected);
        QCOMPARE(cache.name(rows[1]), u"beta.txt"_s);
        QCOMPARE(cache.content(rows[1]), u"gamma"_s);

        // The limit keeps the head of the same order, so the second row is still document 3.
        rows = cache.rank(matcher, 2);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(cache.documentId(rows[1]), 3);

        cache.clear();
        QCOMPARE(cache.rank(matcher, 100), QList<qsizetype>{});
    }
};

TALVANE_TEST_GUILESS_MAIN(KnowledgeMatcherTest)
#include "knowledge_matcher_test.moc"
