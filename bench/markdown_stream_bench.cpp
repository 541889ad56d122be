// A reply of 3,000 lines of mixed Markdown (headings, paragraphs, lists, code
// blocks, tables) streams from a provider on 127.0.0.1 into the chat screen,
// 200 pieces per second, and is shown by the chat's message list offscreen
// with real layout and painting, as in the application. Reports the worst
// stall of the main thread (the longest gap of a 1 ms heartbeat) and the
// render CPU time of the whole stream (the process CPU time of the stream on
// screen less that of the same stream received by the chat's state alone,
// without a screen) against opening the topic with the final reply stored
// once.
#include "chat/chat_home_state.h"
#include "chat/widgets/chat_home.h"
#include "chat/widgets/chat_message_list.h"
#include "chat/widgets/chat_page.h"
#include "core/chat_store.h"
#include "core/database.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "bench_support.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

constexpr int lines = 3000;
constexpr int piecesPerSecond = 200;
constexpr int pieceLength = 32;

QString reply()
{
    QString text;
    int line = 0;
    for (int section = 0; line < lines; ++section) {
        const QString section_text = QStringLiteral(
                                         "## Section %1\n\n"
                                         "This paragraph explains **step %1** with `inline code`, a "
                                         "[link](https://example.com/%1) and *emphasis*\n"
                                         "that continues on a second line of ordinary prose.\n\n"
                                         "- first point of %1\n- second point with ~~old~~ new text\n  "
                                         "- nested detail\n- [x] a finished task\n\n"
                                         "```cpp\nint compute%1(int value)\n{\n    int total = 0;\n    "
                                         "for (int i = 0; i < value; ++i)\n"
                                         "        total += i * %1;\n    return total;\n}\n```\n\n"
                                         "| Name | Value | Note |\n|------|------:|------|\n| alpha | "
                                         "%1 | first |\n| beta | %2 | second |\n"
                                         "| gamma | %3 | third |\n\n"
                                         "> A quoted remark about section %1.\n\n")
                                         .arg(section)
                                         .arg(section * 2)
                                         .arg(section * 3);
        text += section_text;
        line += int(section_text.count(u'\n'));
    }
    return text;
}

double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QByteArray event(const QString &content)
{
    const QJsonObject delta{{u"content"_s, content}};
    const QJsonObject choice{{u"index"_s, 0}, {u"delta"_s, delta}};
    const QJsonObject chunk{{u"choices"_s, QJsonArray{choice}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

QList<QByteArray> events(const QString &text)
{
    QList<QByteArray> out;
    for (qsizetype at = 0; at < text.size(); at += pieceLength)
        out.append(event(text.mid(at, pieceLength)));
    out.append("data: [DONE]\n\n");
    return out;
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct Screen
{
    ChatHome home;

    explicit Screen(ChatStore &store) : home(store, {})
    {
        home.resize(900, 900);
        home.show();
        while (!home.state().draftReady())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        settle();
    }

    [[nodiscard]] ChatMessageList *list() const { return home.page()->messageList(); }
};

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    I18n::load(AppLanguage::en);
    QTemporaryDir dir;
    ChatStore &store = ChatStore::resetInstanceForTesting(dir.path(),
                                                          std::make_unique<test::MemorySecretStore>());
    test::FakeHttpServer server;
    if (!server.listen())
        return 1;
    ProviderConfig provider;
    provider.name = u"Loopback"_s;
    provider.baseUrl = server.baseUrl() + u"/v1"_s;
    provider.model = u"m"_s;
    provider.id = test::await(store.saveProvider(provider, u"sk-bench"_s));
    const QString text = reply();
    const QList<QByteArray> stream = events(text);

    // Once: open a topic whose reply is stored, laid out and painted at the end.
    const qint64 stored = store.createTopicWithMessage(provider, u"m"_s, u"Explain"_s);
    store.db().run("INSERT INTO messages(topic_id, role, content, created_at) "
                   "VALUES(?1, 'assistant', ?2, 2)",
                   stored, text);
    double onceMs = 0;
    {
        Screen screen(store);
        const double start = cpuMs();
        test::await(screen.home.state().selectTopic(stored));
        QScrollBar *bar = screen.list()->verticalScrollBar();
        bar->setValue(bar->maximum());
        screen.list()->viewport()->repaint();
        settle();
        onceMs = cpuMs() - start;
    }

    // The stall is measured with a 1 ms heartbeat, the CPU time in a second
    // run without it, so that the heartbeat's own wake-ups are not counted.
    bool complete = true;
    auto run = [&](bool withHeartbeat, bool onScreen) {
        std::unique_ptr<Screen> screen;
        std::unique_ptr<ChatHomeState> alone;
        if (onScreen) {
            screen = std::make_unique<Screen>(store);
        } else {
            alone = std::make_unique<ChatHomeState>(store, std::function<void()>{});
            alone->start();
            while (!alone->draftReady())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ChatHomeState &state = onScreen ? screen->home.state() : *alone;
        test::await(state.newTopic());
        settle();
        server.enqueue(test::FakeResponse::eventStream(stream, 1000 / piecesPerSecond));
        QElapsedTimer heartbeat;
        qint64 worstGapNs = 0;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            worstGapNs = std::max(worstGapNs, heartbeat.nsecsElapsed());
            heartbeat.restart();
        });
        QObject::connect(&state, &ChatHomeState::changed, &app, [&] {
            if (!state.replying() && !state.sending() && state.messages().size() == 2)
                QTimer::singleShot(100, &app, &QCoreApplication::quit);
        });
        state.setComposerText(u"Explain"_s);
        const double start = cpuMs();
        heartbeat.start();
        if (withHeartbeat)
            beat.start(1);
        state.send();
        app.exec();
        const double spent = cpuMs() - start;
        complete = complete && state.messages().size() == 2
                   && state.messages().last().content.trimmed() == text.trimmed();
        return std::pair{double(worstGapNs) / 1e6 - 1.0, spent};
    };
    const double stallMs = run(true, true).first;
    const double streamMs = run(false, true).second - run(false, false).second;

    bench::report("markdown_stream_stall", stallMs, "ms");
    bench::report("markdown_stream_cpu", streamMs, "ms", onceMs);
    return complete ? 0 : 1;
}
