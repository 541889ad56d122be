// A 10,000-row, 8-column table written as Word, Excel and PDF in the worker
// thread, while the GUI thread's longest stall is measured (ratio: against
// the same measure with nothing running). The Excel figure writes all 10,000
// rows, past the 2000-row limit that the CSV path checks first.
#include "agent/agent_artifact_encoding.h"
#include "agent/agent_document.h"

#include "bench_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <cstdio>

using namespace talvane;
using namespace talvane::artifact_detail;

namespace {

constexpr int kRows = 10'000;
constexpr int kColumns = 8;

QString cell(int row, int column)
{
    return QStringLiteral("r%1c%2 数据").arg(row).arg(column);
}

QString markdownTable()
{
    QString text = QStringLiteral("# 10k\n\n|");
    for (int c = 0; c < kColumns; ++c)
        text += QStringLiteral(" Column %1 |").arg(c);
    text += QStringLiteral("\n|") + QStringLiteral("---|").repeated(kColumns) + u'\n';
    for (int r = 0; r < kRows; ++r) {
        text += u'|';
        for (int c = 0; c < kColumns; ++c)
            text += cell(r, c) + u'|';
        text += u'\n';
    }
    return text;
}

AgentCsvRows csvRows()
{
    AgentCsvRows rows;
    QStringList header;
    for (int c = 0; c < kColumns; ++c)
        header.append(QStringLiteral("Column %1").arg(c));
    rows.append(header);
    for (int r = 0; r < kRows; ++r) {
        QStringList row{QString::number(r)};
        for (int c = 1; c < kColumns; ++c)
            row.append(cell(r, c));
        rows.append(row);
    }
    return rows;
}

/// Starts a new peak of resident memory (Linux: clear_refs 5).
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

/// The longest gap between ticks of a 1 ms timer on the GUI thread.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_worst = std::max(m_worst, double(m_clock.nsecsElapsed()) / 1e6);
            m_clock.restart();
        });
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return m_worst;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_worst = 0;
};

QCoro::Task<> measure(QString family)
{
    const QString markdown = markdownTable();
    const AgentCsvRows rows = csvRows();
    StallMeter meter;
    double worstStall = 0;
    struct Job
    {
        const char *name;
        const char *peakName;
        std::function<QByteArray()> work;
    };
    const std::vector<Job> jobs{
        {"export_table_10k_docx", "export_table_10k_docx_peak_rss",
         [markdown] { return _docx(markdown); }},
        {"export_table_10k_xlsx", "export_table_10k_xlsx_peak_rss", [rows] { return _workbook(rows); }},
        {"export_table_10k_pdf", "export_table_10k_pdf_peak_rss",
         [markdown, family] { return _pdf(markdown, family); }},
    };
    // Baseline: the same timer with nothing running, since on a busy machine
    // the scheduler alone delays it.
    meter.start();
    QCoro::Task<> idle = QCoro::sleepFor(std::chrono::seconds(3));
    co_await std::move(idle);
    const double idleStall = meter.stop();
    for (const Job &job : jobs) {
        resetPeak();
        const double before = bench::peakResidentMb();
        meter.start();
        QElapsedTimer timer;
        timer.start();
        // Named, not temporary: GCC 12 may destroy a co_await operand's
        // temporaries twice.
        QCoro::Task<QByteArray> writing = _inWorker(job.work);
        const QByteArray bytes = co_await std::move(writing);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const double stall = meter.stop();
        worstStall = std::max(worstStall, stall);
        bench::report(job.name, ms, "ms");
        bench::report(job.peakName, bench::peakResidentMb(), "MiB");
        std::printf("# %s: %lld bytes; resident before %.1f MiB; GUI stall %.2f ms\n", job.name,
                    static_cast<long long>(bytes.size()), before, stall);
    }
    bench::report("export_table_10k_gui_stall", worstStall, "ms", idleStall);
}

QCoro::Task<> run(QString family)
{
    // A writer that refuses the table ends the program, not just the task.
    int status = 0;
    try {
        QCoro::Task<> measuring = measure(family);
        co_await std::move(measuring);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "export_table_bench: %s\n", error.what());
        status = 1;
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kPdfFontPath));
    const QString family = QFontDatabase::applicationFontFamilies(id).value(0);
    if (family.isEmpty()) {
        std::fprintf(stderr, "export_table_bench: font %s missing\n", kPdfFontPath);
        return 1;
    }
    QTimer::singleShot(0, [family] { run(family); });
    return app.exec();
}
