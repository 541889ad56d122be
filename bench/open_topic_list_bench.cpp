// Opening an existing chat database of 100,000 messages and reading the topic
// list, against the sqlite3 shell running the same query on the same file.
#include "core/chat_store.h"
#include "core/chat_topic.h"
#include "core/keychain_secret_store.h"

#include "bench_support.h"
#include "chat_database_fixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

constexpr const char *topicListSql =
    "SELECT id, title, provider_id, model, updated_at, project_id, pinned_at FROM topics "
    "ORDER BY pinned_at DESC, updated_at DESC, id DESC";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(ChatStore::databaseFileName));
    bench::populateChatDatabase(path);

    volatile qsizetype sink = 0;
    const double ours = bench::medianMs(15, [&] {
        ChatStore store(dir.path(), std::make_unique<KeychainSecretStore>());
        Statement list = store.db().prepare(topicListSql);
        QList<ChatTopic> topics;
        while (list.step())
            topics.append(ChatTopic::fromMap(list.row()));
        sink = sink + topics.size();
    });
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
