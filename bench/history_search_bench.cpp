// History search over 100,000 messages (about 40 MB of text), against the
// sqlite3 shell running the same statement on the same file.
#include "core/chat_store.h"
#include "core/database.h"
#include "core/project_store.h"

#include "bench_support.h"
#include "memory_secret_store.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Times searchHistory in three scopes and sets each figure beside the sqlite3 shell's time for the
// store's own SQL. fill writes a repeatable data set and commits it, because the shell is a
// separate process that opens the same database file. For each scope main adds up the median time
// of each query, once through the store and once through shellMedianMs, and reports both sums
// divided by the number of queries. A last pass times plainJoinSql in the shell alone.
constexpr int topicCount = 2000;
constexpr int messageCount = 100000;
constexpr int runs = 9;

// Besides plain words, this holds the LIKE wildcards % and _, the backslash that plainJoinSql uses
// as its escape character, and a single quote, so the stored text contains the characters that SQL
// patterns treat specially.
const QStringList vocabulary{
    u"model"_s,  u"context"_s,  u"window"_s, u"token"_s,      u"budget"_s,   u"reply"_s,
    u"stream"_s, u"provider"_s, u"search"_s, u"memory"_s,     u"project"_s,  u"knowledge"_s,
    u"The"_s,    u"quick"_s,    u"brown"_s,  u"fox"_s,        u"jumps"_s,    u"over"_s,
    u"lazy"_s,   u"dog"_s,      u"and"_s,    u"of"_s,         u"to"_s,       u"in"_s,
    u"for"_s,    u"with"_s,     u"50%"_s,    u"snake_case"_s, u"C:\\path"_s, u"it's"_s,
    u"语言"_s,   u"模型"_s,     u"上下文"_s, u"窗口"_s,       u"回复"_s,     u"搜索"_s};

// Adds random words until the UTF-8 size, one space per word included, reaches `bytes`. 语言 counts
// as 7, not 3. The text can overshoot by up to 10 bytes, as the longest word takes 11 with its
// space.
QString sentence(QRandomGenerator &rng, qsizetype bytes)
{
    QString text;
    qsizetype size = 0;
    while (size < bytes) {
        const QString &word = vocabulary[rng.bounded(vocabulary.size())];
        text += word;
        text += u' ';
        size += word.toUtf8().size() + 1;
    }
    return text;
}

void fill(Database &db)
{
    // The fixed seed keeps the data the same from run to run, so that figures can be compared.
    QRandomGenerator rng(9);
    Transaction transaction(db);
    for (int p = 1; p <= 10; ++p)
        db.run("INSERT INTO projects(name) VALUES (?1)", u"Project %1"_s.arg(p));
    Statement topic = db.prepare("INSERT INTO topics(title, model, updated_at, project_id, pinned_at) "
                                 "VALUES (?1, 'model', ?2, ?3, ?4)");
    for (int t = 1; t <= topicCount; ++t) {
        topic.bind(1, u"Topic %1 about %2"_s.arg(t).arg(vocabulary[rng.bounded(vocabulary.size())]));
        topic.bind(2, qint64(1700000000000) + rng.bounded(1000000));
        // Every third topic joins a project and the others stay ungrouped. Project 4, which main
        // searches, gets the topics where t % 3 is 0 and t % 10 is 3: 3, 33, 63, ... 1983, or 67
        // topics.
        if (t % 3 == 0)
            topic.bind(3, qint64(1 + t % 10));
        else
            topic.bind(3, nullptr);
        // Pins 20 topics, 97 to 1940; 0 marks the rest as not pinned, and they sort after the
        // pinned ones in descending order.
        topic.bind(4, qint64(t % 97 == 0 ? 1700000000000 + t : 0));
        topic.run();
        topic.reset();
    }
    Statement message = db.prepare("INSERT INTO messages(topic_id, role, content, created_at) "
                                   "VALUES (?1, ?2, ?3, ?4)");
    for (int m = 0; m < messageCount; ++m) {
        message.bindAll(qint64(1 + rng.bounded(topicCount)), m % 2 ? u"assistant"_s : u"user"_s,
                        sentence(rng, 250 + rng.bounded(300)), qint64(1700000000000) + m);
        message.run();
        message.reset();
    }
    transaction.commit();
}

/// The search as a plain left join of topics with their matching messages, which
/// walks every topic's messages through messages_topic. Same rows, for comparison.
constexpr const char *plainJoinSql =
    "SELECT t.*, m.id AS match_id, m.content AS match_content FROM topics t "
    "LEFT JOIN messages m ON m.topic_id = t.id AND m.content LIKE ?1 ESCAPE '\\' "
    "WHERE (t.title LIKE ?1 ESCAPE '\\' OR m.id IS NOT NULL) "
    "ORDER BY t.pinned_at DESC, t.updated_at DESC, t.id DESC, m.id DESC LIMIT 100";

/// Median "real" time in ms of `runs` runs of a statement in the sqlite3 shell.
double shellMedianMs(const QString &path, const std::string &sql, const QString &pattern,
                     std::optional<qint64> projectId, int runs = ::runs)
{
    // Discards the result rows, so that the shell's output is left to the timer lines parsed
    // below.
    QString script = u".output /dev/null\n.parameter set ?1 '%1'\n"_s.arg(pattern);
    if (projectId)
        script += u".parameter set ?2 %1\n"_s.arg(*projectId);
    script += u".timer on\n"_s;
    for (int i = 0; i < runs; ++i)
        script += QString::fromStdString(sql) + u";\n"_s;

    QProcess shell;
    shell.start(u"sqlite3"_s, {u"-batch"_s, path});
    shell.write(script.toUtf8());
    // The shell reads its script from standard input and exits only at the end of that input, so
    // without this the wait would run into its ten-minute limit.
    shell.closeWriteChannel();
    if (!shell.waitForFinished(600000) || shell.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", shell.readAllStandardError().constData());
        std::exit(1);
    }
    static const QRegularExpression runTime(u"Run Time: real ([0-9.]+)"_s);
    std::vector<double> times;
    // The shell reports seconds: "real 0.042" becomes 42 ms.
    for (const auto &match : runTime.globalMatch(QString::fromUtf8(shell.readAllStandardOutput())))
        times.push_back(match.captured(1).toDouble() * 1000);
    // A missing or extra timer line would shift the median unnoticed, so the count must match the
    // number of statements sent.
    if (times.size() != size_t(runs)) {
        std::fprintf(stderr, "sqlite3 reported %zu times\n", times.size());
        std::exit(1);
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[size_t(runs / 2)];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ChatStore chatStore(dir.path(), std::make_unique<test::MemorySecretStore>());
    ProjectStore store(chatStore, [](const QList<ChatAttachment> &) {});
    fill(chatStore.db());
    // The cast makes length count bytes; on text it would count characters, and an ideograph takes
    // three bytes.
    const qint64 textBytes =
        chatStore.db().queryInt("SELECT SUM(length(CAST(content AS BLOB))) FROM messages").value_or(0);
    std::printf("history_search: %d messages, %.1f MB of text\n", messageCount, double(textBytes) / 1e6);

    using Scope = ProjectStore::HistoryScope;
    struct Case
    {
        const char *name;
        Scope scope;
    };
    // These cover different amounts of matching. "zebra" is in no title or message, and neither is
    // 语言模型, because sentence puts a space after each word. "lazy dog" needs two neighbouring
    // words, "50%" contains a wildcard, and "Topic 12" occurs in titles only: 12, 120 to 129 and
    // 1200 to 1299.
    const QStringList queries{u"zebra"_s, u"lazy dog"_s, u"语言模型"_s, u"50%"_s, u"Topic 12"_s};
    for (const Case &c :
         {Case{"history_search", Scope::AllTopics}, Case{"history_search_ungrouped", Scope::Ungrouped},
          Case{"history_search_project", Scope::Project}}) {
        const std::optional<qint64> projectId = c.scope == Scope::Project ? std::optional<qint64>(4)
                                                                          : std::nullopt;
        double ours = 0;
        double shell = 0;
        // Each query first runs once untimed, which keeps first-run costs out of the store's
        // median.
        for (const QString &query : queries) {
            (void)store.searchHistory(query, projectId, c.scope == Scope::Ungrouped);
            ours += bench::medianMs(
                runs, [&] { (void)store.searchHistory(query, projectId, c.scope == Scope::Ungrouped); });
            shell += shellMedianMs(chatStore.databasePath(), ProjectStore::historySearchSql(c.scope),
                                   historyLikePattern(query), projectId);
        }
        bench::report(c.name, ours / queries.size(), "ms", shell / queries.size());
    }
    // Three runs per query instead of nine; the median is then the second smallest time.
    double plain = 0;
    for (const QString &query : queries)
        plain += shellMedianMs(chatStore.databasePath(), plainJoinSql, historyLikePattern(query),
                               std::nullopt, 3);
    bench::report("history_search_plain_join_shell", plain / queries.size(), "ms");
    return 0;
}
