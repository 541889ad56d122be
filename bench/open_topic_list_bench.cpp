// Opening an existing chat database of 100,000 messages and reading the topic
// list, against the sqlite3 shell running the same query on the same file.
#include "core/chat_schema.h"
#include "core/chat_store.h"
#include "core/chat_topic.h"
#include "core/keychain_secret_store.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

constexpr int topicCount = 5000;
// Divided into runs of 20, these messages fill topics 1 to 5,000 exactly once (100,000 / 20 =
// 5,000). Changing one count alone leaves topics empty or makes the modulo in populate() return to
// topic 1.
constexpr int messageCount = 100000;

// Both sides run this one string, so a change here keeps the comparison equal. Unpinned topics
// store 0 in pinned_at, so the descending order puts pinned ones first; id settles equal times.
constexpr const char *topicListSql =
    "SELECT id, title, provider_id, model, updated_at, project_id, pinned_at FROM topics "
    "ORDER BY pinned_at DESC, updated_at DESC, id DESC";

// Appends random words until the length is reached, so the result can overshoot by part of a word:
// a request for 20 may give 29. The length counts UTF-16 units, so Chinese words take more bytes
// once stored as UTF-8.
QString text(QRandomGenerator &rng, int bytes)
{
    static const QString words[] = {u"context "_s, u"window "_s, u"模型 "_s, u"回覆 "_s,
                                    u"streaming "_s, u"tokens "_s, u"知识库 "_s, u"answer\n"_s};
    QString out;
    out.reserve(bytes);
    while (out.size() < bytes)
        out += words[rng.bounded(8)];
    return out;
}

/// A version-7 database as a long-used installation has it: providers, a
/// project, 5,000 topics (some pinned) and 100,000 messages of 0.1 to 3 KB.
void populate(const QString &path)
{
    Database db = ChatSchema::open(path);
    QRandomGenerator rng(7);
    // One transaction spans all 105,000 inserts; otherwise SQLite would commit each row separately
    // and the setup would take far longer.
    Transaction transaction(db);
    db.execute("INSERT INTO providers(id, name, protocol, base_url, model) VALUES"
               "(1, 'OpenAI', 'openai_chat', 'https://api.openai.com/v1', 'gpt-4.1'),"
               "(2, 'Claude', 'anthropic_messages', 'https://api.anthropic.com/v1', 'claude')");
    db.execute("INSERT INTO projects(id, name) VALUES(1, 'Research')");
    Statement topic = db.prepare("INSERT INTO topics(title, provider_id, model, updated_at, "
                                 "project_id, pinned_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    for (int i = 0; i < topicCount; ++i) {
        // Providers alternate, every tenth topic joins the project (500) and every hundredth is
        // pinned (50). For i = 100 that gives provider 1, project 1 and pinned_at 1700000000100.
        topic.bindAll(text(rng, 20), qint64(1 + i % 2), u"gpt-4.1"_s,
                      qint64(1700000000000) + rng.bounded(100000000),
                      i % 10 == 0 ? std::optional<qint64>(1) : std::nullopt,
                      i % 100 == 0 ? qint64(1700000000000) + i : qint64(0));
        topic.run();
        topic.reset();
    }
    Statement message = db.prepare("INSERT INTO messages(topic_id, role, content, created_at, "
                                   "provider_id, provider_name, model_id, total_ms, input_tokens, "
                                   "output_tokens) VALUES(?1, ?2, ?3, ?4, 1, 'OpenAI', 'gpt-4.1', "
                                   "?5, ?6, ?7)");
    for (int i = 0; i < messageCount; ++i) {
        const bool user = i % 2 == 0;
        // Messages 0 to 19 go to topic 1, 20 to 39 to topic 2, and 99,999 to topic 5,000. This
        // relies on the new table having numbered its topics from 1. Each topic gets ten user and
        // ten assistant messages in turn.
        message.bindAll(qint64(1 + (i / 20) % topicCount), user ? u"user"_s : u"assistant"_s,
                        text(rng, user ? 100 + rng.bounded(200) : 500 + rng.bounded(2500)),
                        qint64(1700000000000) + i, qint64(rng.bounded(9000)),
                        qint64(rng.bounded(4000)), qint64(rng.bounded(2000)));
        message.run();
        message.reset();
    }
    transaction.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The store is later given only the directory, so the file must carry the name it looks for.
    const QString path = dir.filePath(QString::fromLatin1(ChatStore::databaseFileName));
    populate(path);

    volatile qsizetype sink = 0;
    const double ours = bench::medianMs(15, [&] {
        // The store is constructed and destroyed inside the sample, so no run profits from a
        // connection left open by the one before.
        ChatStore store(dir.path(), std::make_unique<KeychainSecretStore>());
        Statement list = store.db().prepare(topicListSql);
        QList<ChatTopic> topics;
        while (list.step())
            topics.append(ChatTopic::fromMap(list.row()));
        sink = sink + topics.size();
    });
    // Each sample includes starting the process and printing the rows as text, the counterpart of
    // constructing the store and building the topic objects.
    const double shell = bench::medianMs(15, [&] {
        QProcess sqlite;
        sqlite.start(u"sqlite3"_s, {path, QString::fromLatin1(topicListSql)});
        sqlite.waitForFinished(-1);
        sink = sink + sqlite.readAllStandardOutput().size();
        if (sqlite.exitStatus() != QProcess::NormalExit || sqlite.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3 failed: %s\n", sqlite.readAllStandardError().constData());
            std::exit(1);
        }
    });
    bench::report("open_topic_list", ours, "ms", shell);
    return 0;
}
