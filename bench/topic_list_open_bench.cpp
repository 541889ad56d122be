// Opening the topic list over 10,000 topics: from creating the list to its
// first painted frame (offscreen), against the store's own topic query.
#include "chat/chat_home_state.h"
#include "chat/widgets/topic_list.h"
#include "core/chat_store.h"
#include "core/database.h"

#include "bench_support.h"
#include "memory_secret_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// main() compares the loaded list with this number, so a partly loaded list is never timed.
constexpr int topicCount = 10000;

void fill(Database &db)
{
    QRandomGenerator rng(3);
    Transaction transaction(db);
    db.execute("INSERT INTO providers(id, name, protocol, base_url, model) VALUES"
               "(1, 'OpenAI', 'openai_chat', 'https://api.openai.com/v1', 'gpt-4.1')");
    for (int p = 1; p <= 5; ++p)
        db.run("INSERT INTO projects(name) VALUES (?1)", u"Project %1"_s.arg(p));
    Statement topic = db.prepare(
        "INSERT INTO topics(title, provider_id, model, updated_at, project_id, pinned_at) "
        "VALUES (?1, 1, 'gpt-4.1', ?2, ?3, ?4)");
    for (int t = 0; t < topicCount; ++t) {
        // Every fourth topic belongs to a project, spread evenly at 500 each: topic 4 goes to
        // project 5, topic 20 to project 1. Every 200th is pinned, 50 in all, and these all fall
        // in project 1.
        topic.bindAll(u"Topic %1 about context windows and streaming"_s.arg(t),
                      qint64(1700000000000) + rng.bounded(100000000),
                      t % 4 == 0 ? std::optional<qint64>(1 + t % 5) : std::nullopt,
                      t % 200 == 0 ? qint64(1700000000000) + t : qint64(0));
        topic.run();
        topic.reset();
    }
    transaction.commit();
}

/// Counts the paint events of a widget.
class PaintProbe final : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on, so the viewport still paints.
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // Must precede QApplication, whose constructor chooses the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ChatStore store(dir.path(), std::make_unique<test::MemorySecretStore>());
    fill(store.db());
    ChatHomeState chat(store, {});
    chat.start();
    // Loading finishes through the event loop, so events must be processed while waiting.
    while (chat.initialLoad())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (chat.topics().size() != topicCount) {
        std::fprintf(stderr, "chat loaded %lld topics\n", qlonglong(chat.topics().size()));
        return 1;
    }

    volatile qsizetype sink = 0;
    const double query = bench::medianMs(15, [&] { sink = sink + store.topics().size(); });
    const double open = bench::medianMs(15, [&] {
        auto *list = new TopicList(chat);
        PaintProbe probe;
        // Item views paint on their viewport, so the probe watches that and not the view. It is
        // installed before show() so that the first paint cannot be missed.
        list->view()->viewport()->installEventFilter(&probe);
        list->resize(320, 900);
        list->show();
        // The probe counts a paint before it is carried out, but processEvents() returns only
        // after the event is handled, so the sample includes the painting.
        while (probe.paints == 0)
            QCoreApplication::processEvents();
        sink = sink + list->view()->model()->rowCount();
        // Each sample needs a new list; its destruction is part of the measured time.
        delete list;
    });
    bench::report("topic_list_open", open, "ms", query);
    chat.dispose();
    return 0;
}
