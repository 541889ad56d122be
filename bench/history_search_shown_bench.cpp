// History search in the topic list over 100,000 messages: from the debounce
// firing to the hits painted, against the store's search alone; and the worst
// time from a key press in another field to its painted frame while searches
// run (the search runs on its own thread and connection).
#include "chat/chat_home_state.h"
#include "chat/topic_list_state.h"
#include "chat/widgets/topic_list.h"
#include "core/chat_store.h"
#include "core/project_store.h"

#include "bench_support.h"
#include "chat_database_fixture.h"
#include "memory_secret_store.h"

#include <QApplication>
#include <QBoxLayout>
#include <QElapsedTimer>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

constexpr int runs = 9;

/// Records when a widget was last painted.
class PaintProbe final : public QObject
{
public:
    QElapsedTimer *clock = nullptr;
    std::atomic<qint64> lastPaintNs = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            lastPaintNs = clock->nsecsElapsed();
        }
        return false;
    }
};

/// Posts a key press to `target` every 4 ms from its own thread, as a typing
/// user would, and records the worst wait from a press to the next paint.
class Typist final : public QThread
{
public:
    Typist(QWidget *target, PaintProbe &probe, QElapsedTimer &clock)
        : m_target(target), m_probe(probe), m_clock(clock)
    {
    }
    std::atomic<bool> stop = false;
    std::atomic<qint64> pendingSinceNs = -1;
    double worstMs = 0;

    /// Called on the GUI thread after each paint of the target.
    void painted()
    {
        const qint64 since = pendingSinceNs.exchange(-1);
        if (since >= 0)
            worstMs = std::max(worstMs, double(m_probe.lastPaintNs - since) / 1e6);
    }

protected:
    void run() override
    {
        while (!stop) {
            if (pendingSinceNs.load() < 0) {
                pendingSinceNs = m_clock.nsecsElapsed();
                QCoreApplication::postEvent(
                    m_target, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, u"a"_s));
            }
            QThread::msleep(4);
        }
    }

private:
    QWidget *m_target;
    PaintProbe &m_probe;
    QElapsedTimer &m_clock;
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    bench::populateChatDatabase(dir.filePath(QString::fromLatin1(ChatStore::databaseFileName)));
    ChatStore store(dir.path(), std::make_unique<test::MemorySecretStore>());
    ProjectStore projects(store, [](const QList<ChatAttachment> &) {});
    ChatHomeState chat(store, {});
    chat.start();
    while (chat.initialLoad())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *list = new TopicList(chat);
    auto *composer = new QLineEdit;
    layout->addWidget(list, 1);
    layout->addWidget(composer);
    window.resize(360, 900);
    window.show();
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    PaintProbe listProbe;
    listProbe.clock = &clock;
    list->view()->viewport()->installEventFilter(&listProbe);
    PaintProbe keyProbe;
    keyProbe.clock = &clock;
    composer->installEventFilter(&keyProbe);

    const QStringList queries{u"streaming tokens"_s, u"知识库 answer"_s, u"window 模型 回覆"_s,
                              u"context win"_s};
    TopicListState &state = list->state();
    double shown = 0;
    double alone = 0;
    for (const QString &query : queries) {
        (void)projects.searchHistory(query, std::nullopt, false);
        alone += bench::medianMs(runs,
                                 [&] { (void)projects.searchHistory(query, std::nullopt, false); });
        shown += bench::medianMs(runs, [&] {
            state.setSearchText(QString());
            QCoreApplication::processEvents();
            state.setSearchText(query);
            const int before = listProbe.paints;
            state.searchHistory();
            while (state.searching() || listProbe.paints == before)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (state.hits().isEmpty())
                qFatal("no hits for %s", qPrintable(query));
        });
    }
    bench::report("history_search_shown", shown / queries.size(), "ms", alone / queries.size());

    // The key events of the typist's thread use the keyboard device, which
    // must be created on this thread.
    (void)QInputDevice::primaryKeyboard();
    Typist typist(composer, keyProbe, clock);
    int lastPaints = keyProbe.paints;
    composer->setFocus();
    typist.start();
    QElapsedTimer span;
    span.start();
    int searches = 0;
    for (const QString &query : queries + QStringList{u"zebra"_s, u"no such text"_s}) {
        state.setSearchText(query);
        state.searchHistory();
        ++searches;
        while (state.searching()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (keyProbe.paints != lastPaints) {
                lastPaints = keyProbe.paints;
                typist.painted();
            }
        }
    }
    typist.stop = true;
    typist.wait();
    std::printf("history_search_key_stall: %d searches over %.0f ms\n", searches,
                double(span.elapsed()));
    bench::report("history_search_key_stall", typist.worstMs, "ms");
    chat.dispose();
    return 0;
}
