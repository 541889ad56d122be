// Knowledge retrieval for a full project (10 MiB of documents) and a 32-term question.
#include "core/chat_store.h"
#include "core/database.h"
#include "core/project_store.h"

#include "bench_support.h"
#include "memory_secret_store.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Times retrieveKnowledge on a project filled up to its size limit, with a question of a fixed
// number of terms. document builds mixed English and Chinese texts from the two word lists, and
// main stores 40 of them in one project before measuring. The first retrieval is timed by itself,
// then the repeated ones, then the SQL variant on the same project and question, and each gets its
// own figure.
const QStringList words{u"model"_s,     u"context"_s,   u"window"_s,   u"token"_s,    u"budget"_s,
                        u"reply"_s,     u"stream"_s,    u"provider"_s, u"search"_s,   u"memory"_s,
                        u"project"_s,   u"knowledge"_s, u"document"_s, u"chunk"_s,    u"excerpt"_s,
                        u"retrieval"_s, u"Quarterly"_s, u"Revenue"_s,  u"invoice"_s,  u"contract"_s,
                        u"clause"_s,    u"liability"_s, u"warranty"_s, u"delivery"_s, u"the"_s,
                        u"and"_s,       u"of"_s,        u"to"_s,       u"in"_s,       u"for"_s,
                        u"2024"_s,      u"v2_beta"_s};
const QStringList ideographs{u"语言"_s, u"模型"_s, u"上下文"_s, u"窗口"_s, u"合同"_s,
                             u"条款"_s, u"交付"_s, u"发票"_s,   u"季度"_s, u"收入"_s};

/// A document of about `bytes` bytes of UTF-8 (and fewer than 200,000 code units).
QString document(QRandomGenerator &rng, qsizetype bytes)
{
    QString text;
    qsizetype size = 0;
    while (true) {
        // Half ideographs: 256 KiB of UTF-8 stay below 200,000 code units.
        const QStringList &from = rng.bounded(2) ? words : ideographs;
        const QString &word = from[rng.bounded(from.size())];
        const qsizetype wordBytes = word.toUtf8().size() + 1;
        // Stops before the word that would pass the limit, so a document is never larger than
        // `bytes`. The longest words take 10 bytes with their separator, so it ends at most 9
        // bytes short.
        if (size + wordBytes > bytes)
            break;
        text += word;
        // About one separator in twelve is a line break. Both kinds are one byte, so the size
        // count holds for either.
        text += rng.bounded(12) == 0 ? u'\n' : u' ';
        size += wordBytes;
    }
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ChatStore chatStore(dir.path(), std::make_unique<test::MemorySecretStore>());
    ProjectStore store(chatStore, [](const QList<ChatAttachment> &) {});

    // 40 documents of 256 KiB: exactly the 10 MiB a project may hold.
    QRandomGenerator rng(3);
    // One generator serves all the documents, so their texts differ, while the fixed seed repeats
    // the same set in every run.
    const qint64 project = store.saveProject(std::nullopt, u"Bench"_s, QString(), QString());
    for (int i = 0; i < 40; ++i)
        store.addKnowledge(project, u"document %1.md"_s.arg(i), document(rng, 262144));

    // 32 distinct terms, some frequent, some rare, some absent.
    const QString question =
        u"What does the Quarterly revenue contract clause say about liability, warranty and "
        u"delivery of the invoice for project knowledge retrieval? 语言模型的上下文窗口 "
        u"合同条款 交付 发票 季度收入 2024 v2_beta zebra unicorn"_s;
    const int terms = int(knowledgeTerms(question).size());
    // The figures hold for 32 terms only, so a change to the question or to knowledgeTerms that
    // alters the count stops the program before it measures.
    if (terms != 32) {
        std::fprintf(stderr, "the question has %d terms, not 32\n", terms);
        return 1;
    }

    // This has to stay the first retrieval in the program: a single run is its own median, and an
    // earlier call would turn it into a repeated one.
    const double coldMs = bench::medianMs(1, [&] { (void)store.retrieveKnowledge(project, question); });
    const double warmMs = bench::medianMs(31, [&] { (void)store.retrieveKnowledge(project, question); });
    const double sqlMs = bench::medianMs(
        3, [&] { (void)store.retrieveKnowledgeWithSql(project, question); });
    bench::report("knowledge_retrieval", warmMs, "ms");
    bench::report("knowledge_retrieval_first", coldMs, "ms");
    bench::report("knowledge_retrieval_sql", sqlMs, "ms");
    return 0;
}
