// A reply of 3,000 lines of mixed Markdown (headings, paragraphs, lists, code
// blocks, tables) streams into an AssistantMarkdown inside a scroll area, 200
// pieces per second, shown offscreen with real layout and painting. Reports
// the worst stall of the main thread (the longest gap of a 1 ms heartbeat)
// and the process CPU time of the whole stream against showing the final
// text once.
#include "chat/widgets/assistant_markdown.h"
#include "chat/widgets/markdown_document.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <ctime>

using namespace talvane;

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

struct Screen
{
    QScrollArea area;
    AssistantMarkdown *view = new AssistantMarkdown;

    Screen()
    {
        area.setWidgetResizable(true);
        area.setWidget(view);
        area.resize(760, 900);
        area.show();
    }
};

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString text = reply();

    bool complete = true;
    double onceMs = 0;
    {
        Screen screen;
        settle();
        const double start = cpuMs();
        screen.view->setMarkdown(text);
        screen.view->flush();
        screen.area.verticalScrollBar()->setValue(screen.area.verticalScrollBar()->maximum());
        screen.area.viewport()->repaint();
        settle();
        onceMs = cpuMs() - start;
    }

    // The stall is measured with a 1 ms heartbeat, the CPU time in a second
    // run without it, so that the heartbeat's own wake-ups are not counted.
    auto stream = [&](bool withHeartbeat) {
        Screen screen;
        settle();
        QElapsedTimer heartbeat;
        qint64 worstGapNs = 0;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            worstGapNs = std::max(worstGapNs, heartbeat.nsecsElapsed());
            heartbeat.restart();
        });
        qsizetype sent = 0;
        QTimer pieces;
        pieces.setTimerType(Qt::PreciseTimer);
        QObject::connect(&pieces, &QTimer::timeout, [&] {
            sent = std::min(text.size(), sent + pieceLength);
            screen.view->setMarkdown(text.left(sent));
            QScrollBar *bar = screen.area.verticalScrollBar();
            bar->setValue(bar->maximum());
            if (sent == text.size()) {
                pieces.stop();
                QTimer::singleShot(100, &app, &QCoreApplication::quit);
            }
        });
        const double start = cpuMs();
        heartbeat.start();
        if (withHeartbeat)
            beat.start(1);
        pieces.start(1000 / piecesPerSecond);
        app.exec();
        complete = complete && screen.view->document()->markdown() == text;
        return std::pair{double(worstGapNs) / 1e6 - 1.0, cpuMs() - start};
    };
    const double stallMs = stream(true).first;
    const double streamMs = stream(false).second;

    bench::report("markdown_stream_stall", stallMs, "ms");
    bench::report("markdown_stream_cpu", streamMs, "ms", onceMs);
    return complete ? 0 : 1;
}
