// The chat window over two topics of 5,000 mixed Markdown messages each,
// offscreen with real layout and painting:
// - open_topic_5000: opening a topic to its first painted frame (median of 5);
// - open_topic_5000_scrolled_mb: PSS growth after scrolling through the whole
//   topic, viewport by viewport;
// - keypress_while_streaming: the worst time from a key press in the composer
//   to its painted frame over 1,000 keys, while a reply streams into the open
//   topic at 200 pieces per second from a loopback fake provider;
// - topic_switch_growth_mb: PSS growth after 100 switches between the topics.
#include "chat/chat_home_state.h"
#include "chat/widgets/chat_composer.h"
#include "chat/widgets/chat_home.h"
#include "chat/widgets/chat_message_list.h"
#include "chat/widgets/chat_page.h"
#include "core/chat_store.h"
#include "core/database.h"

#include "bench_support.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <functional>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int messagesPerTopic = 5000;
constexpr int keys = 1000;
constexpr int keyIntervalMs = 8;
constexpr int piecesPerSecond = 200;

// Five kinds of message in turn, so that neighbouring rows differ in height and formatting. The
// number in each text keeps messages of one kind from being identical; in the default case a
// single arg fills both places marked %1.
QString markdownMessage(int i)
{
    switch (i % 5) {
    case 0:
        return u"Question %1: how do I read a file in **C++** without `iostream`?"_s.arg(i);
    case 1:
        return u"## Answer %1\n\nUse the *POSIX* calls:\n\n- `open`\n- `read`\n- `close`\n\n```cpp\nint "
               u"fd = "
               u"open(path, O_RDONLY);\nwhile (read(fd, buf, n) > 0) {}\n```\n"_s.arg(i);
    case 2:
        return u"Compare them in a table, please (%1)."_s.arg(i);
    case 3:
        return u"| Call | Cost |\n|------|-----:|\n| open | %1 |\n| read | %2 |\n\n> Measured on a warm cache."_s
            .arg(i)
            .arg(i * 2);
    default:
        return u"Thanks! One more thing about item %1, and a [link](https://example.com/%1)."_s.arg(i);
    }
}

/// Proportional set size of this process in MiB, after returning free heap.
double pssMb()
{
    // Freed memory that glibc still holds would otherwise count as growth between two readings.
    malloc_trim(0);
    QFile rollup(u"/proc/self/smaps_rollup"_s);
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        // The colon keeps out longer names such as Pss_Anon. The value is in kB, so "Pss: 204800
        // kB" becomes 200 MiB.
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Runs the event loop until `done` answers true, since loading, network traffic and painting all
// need it to turn. The condition is tested first, so one that already holds returns at once. The
// answer is false once the timeout has passed.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

/// Counts the paint events of a widget.
class PaintProbe final : public QObject
{
public:
    explicit PaintProbe(QWidget *target) { target->installEventFilter(this); }
    int paints = 0;
    std::function<void()> onPaint;

protected:
    // The filter sees a paint event before the widget does, so the count rises and onPaint runs
    // just before the widget draws. Returning false lets the event go on to the widget; true would
    // leave it unpainted.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (onPaint)
                onPaint();
        }
        return false;
    }
};

// Creates the topic through the store, which also adds its first message, then inserts the other
// 4,999 directly in one transaction. Starting at 1 with odd numbers for the assistant makes the
// roles alternate after that first user message.
qint64 fillTopic(ChatStore &store, const ProviderConfig &provider, const QString &title)
{
    const qint64 topic = store.createTopicWithMessage(provider, provider.model, title);
    Database &db = store.db();
    Transaction transaction(db);
    for (int i = 1; i < messagesPerTopic; ++i)
        db.run("INSERT INTO messages(topic_id, role, content, created_at) VALUES(?1, ?2, ?3, ?4)", topic,
               i % 2 ? u"assistant"_s : u"user"_s, markdownMessage(i), qint64(i));
    transaction.commit();
    return topic;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ChatStore &store = ChatStore::resetInstanceForTesting(dir.path(),
                                                          std::make_unique<MemorySecretStore>());
    FakeHttpServer server;
    server.listen();
    QList<QByteArray> pieces;
    // 1,000 keys at 8 ms take 8 seconds, in which 1,600 pieces arrive at 200 per second. The 400
    // extra pieces give the reply two more seconds, for keys that are held back by slow frames.
    for (int i = 0; i < (keys * keyIntervalMs * piecesPerSecond) / 1000 + 400; ++i)
        pieces.append("data: {\"choices\":[{\"delta\":{\"content\":\"word" + QByteArray::number(i)
                      + (i % 12 == 11 ? "\\n\\n" : " ") + "\"}}]}\n\n");
    pieces.append("data: [DONE]\n\n");
    server.setHandler([&](const RecordedRequest &) {
        return FakeResponse::eventStream(pieces, 1000 / piecesPerSecond);
    });

    ProviderConfig provider;
    provider.name = u"Loopback"_s;
    provider.baseUrl = server.baseUrl() + u"/v1"_s;
    provider.model = u"m1"_s;
    bool saved = false;
    [&]() -> QCoro::Task<> {
        provider.id = co_await store.saveProvider(provider, u"sk-bench"_s);
        saved = true;
    }();
    waitUntil([&] { return saved; });
    const qint64 topicA = fillTopic(store, provider, u"Topic A"_s);
    const qint64 topicB = fillTopic(store, provider, u"Topic B"_s);

    ChatHome home(store, [] {});
    home.resize(1100, 760);
    home.show();
    ChatHomeState &state = home.state();
    waitUntil([&] { return state.draftReady(); });
    ChatMessageList *list = home.page()->messageList();
    PaintProbe listPaints(list->viewport());

    auto open = [&](qint64 topic) {
        // Taken before the selection because the new topic may already be painted while the first
        // wait below is turning the event loop; a count taken after it would miss that frame.
        const int before = listPaints.paints;
        state.selectTopic(topic);
        waitUntil(
            [&] { return state.topic() && state.topic()->id == topic && !state.switchingTopic(); });
        waitUntil([&] { return listPaints.paints > before; });
    };

    QList<double> opens;
    // Alternating topics makes each pass a real switch. The first pass is left out as a warm-up,
    // which leaves five times with the median at index 2.
    for (int i = 0; i < 6; ++i) {
        QElapsedTimer timer;
        timer.start();
        open(i % 2 ? topicB : topicA);
        if (i > 0)
            opens.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(opens.begin(), opens.end());
    bench::report("open_topic_5000", opens[opens.size() / 2], "ms");

    open(topicA);
    const double beforeScroll = pssMb();
    QScrollBar *bar = list->verticalScrollBar();
    // The maximum is read again on each step because it can change as rows are laid out. The lower
    // bound of 1 keeps the loop moving if the viewport has no height.
    for (int offset = 0; offset <= bar->maximum(); offset += std::max(1, list->viewport()->height())) {
        const int before = listPaints.paints;
        bar->setValue(offset);
        // A step that does not move the view may cause no paint, so the wait is limited to two
        // seconds instead of the usual sixty.
        waitUntil([&] { return listPaints.paints > before; }, 2000);
    }
    bench::report("open_topic_5000_scrolled_mb", pssMb() - beforeScroll, "MiB");

    // Unmeasured switches, so that memory taken once by the first few is not counted as growth.
    // Both this loop and the measured one end on topic A, so the two readings compare the same
    // open topic.
    for (int i = 0; i < 4; ++i)
        open(i % 2 ? topicA : topicB);
    const double beforeSwitches = pssMb();
    for (int i = 0; i < 100; ++i)
        open(i % 2 ? topicA : topicB);
    bench::report("topic_switch_growth_mb", pssMb() - beforeSwitches, "MiB");

    // Keys typed while a reply streams into the open topic.
    QPlainTextEdit *editor = home.page()->composer()->editor();
    editor->setFocus();
    state.setComposerText(u"Stream something"_s);
    editor->setPlainText(u"Stream something"_s);
    state.send();
    // Typing starts only when reply text is on the way, so that the first keys already compete
    // with streaming.
    waitUntil([&] { return !state.streamingText().isEmpty(); });
    PaintProbe editorPaints(editor->viewport());
    QElapsedTimer clock;
    clock.start();
    // Clock reading of the key that still waits for its frame, or -1 when none does. The timer
    // sets it and the next paint of the editor clears it, so at most one key is pending.
    qint64 pressedAt = -1;
    qint64 worstNs = 0;
    int typed = 0;
    editorPaints.onPaint = [&] {
        // Paints with no key pending, such as those of a blinking cursor, say nothing about key
        // latency.
        if (pressedAt < 0)
            return;
        worstNs = std::max(worstNs, clock.nsecsElapsed() - pressedAt);
        pressedAt = -1;
    };
    QTimer typing;
    typing.setTimerType(Qt::PreciseTimer);
    QObject::connect(&typing, &QTimer::timeout, [&] {
        // Skips the tick while the last key is unpainted. A new press would overwrite its start
        // time and hide exactly the slow frame that is being looked for.
        if (pressedAt >= 0)
            return;
        const QChar letter(u'a' + typed % 26);
        // Read before the event is sent, so the work the editor does while handling the key counts
        // too.
        pressedAt = clock.nsecsElapsed();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + typed % 26, Qt::NoModifier, QString(letter));
        QCoreApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + typed % 26, Qt::NoModifier, QString(letter));
        QCoreApplication::sendEvent(editor, &release);
        ++typed;
    });
    typing.start(keyIntervalMs);
    // Also waits for the frame of the last key, which would otherwise be missing from the worst
    // time.
    waitUntil([&] { return typed >= keys && pressedAt < 0; }, 120000);
    typing.stop();
    // Has to be read before stopReply ends the reply. False means that some keys may have been
    // typed with nothing streaming; the figure is still printed, with a warning.
    const bool streamed = state.replying();
    bench::report("keypress_while_streaming", double(worstNs) / 1e6, "ms");
    if (!streamed)
        std::fprintf(stderr, "chat_screen_bench: the reply ended before the last key\n");
    state.stopReply();
    return 0;
}
