// Cold start of Talvane, from starting the process to the first painted frame
// of its main window, with a 100,000-message database in place; against a bare
// Qt Widgets program that shows one empty main window, in the same run. For
// scale, the same bare window with a menu bar of two titles, the least that
// draws text, against the empty one. Also
// the proportional memory (PSS) of Talvane once its start-up has settled, and
// the number of shared libraries it has mapped then: both vary far less with
// the machine's load than the time does.
#include "bench_support.h"
#include "chat_database_fixture.h"
#include "core/chat_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

constexpr int runs = 21;
constexpr int settleMs = 1500;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "cold_start: %s\n", qPrintable(why));
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

double pssMiB(qint64 pid)
{
    QFile rollup(u"/proc/%1/smaps_rollup"_s.arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        fail(u"cannot read %1"_s.arg(rollup.fileName()));
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    fail(u"no Pss line in %1"_s.arg(rollup.fileName()));
}

int mappedLibraries(qint64 pid)
{
    QFile maps(u"/proc/%1/maps"_s.arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        fail(u"cannot read %1"_s.arg(maps.fileName()));
    QSet<QByteArray> libraries;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QByteArray path = line.mid(line.indexOf('/'));
        if (line.contains('/') && (path.endsWith(".so") || path.contains(".so.")))
            libraries.insert(path);
    }
    return int(libraries.size());
}

struct Settled
{
    double pss = 0;
    int libraries = 0;
};

/// Starts `program`, waits for its first painted frame and answers the time
/// that took; with `settled`, also measures its memory and libraries after the
/// start settled.
double startOnce(const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &environment, Settled *settled = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    QByteArray output;
    while (!output.contains("first-paint")) {
        if (!process.waitForReadyRead(30000))
            fail(u"%1 showed no frame: %2"_s.arg(
                program, QString::fromLocal8Bit(process.readAllStandardError())));
        output += process.readAllStandardOutput();
    }
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    if (settled) {
        QThread::msleep(settleMs);
        settled->pss = pssMiB(process.processId());
        settled->libraries = mappedLibraries(process.processId());
    }
    process.kill();
    process.waitForFinished();
    return elapsed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    const QString data = home.filePath(u"data"_s);
    const QString databaseFolder = data + u"/Talvane"_s;
    QDir().mkpath(databaseFolder);
    bench::populateChatDatabase(databaseFolder + u'/'
                                + QString::fromLatin1(ChatStore::databaseFileName));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"TALVANE_PRINT_FIRST_PAINT"_s, u"1"_s);
    environment.insert(u"XDG_DATA_HOME"_s, data);
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));

    const QString talvane = QStringLiteral(TALVANE_PROGRAM);
    const QString bare = QStringLiteral(BARE_WINDOW_PROGRAM);
    const QStringList withMenu{u"--menu"_s};
    // One unmeasured start of each fills the file cache.
    startOnce(talvane, {}, environment);
    startOnce(bare, {}, environment);
    startOnce(bare, withMenu, environment);
    std::vector<double> ours;
    std::vector<double> baseline;
    std::vector<double> menuWindow;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(startOnce(talvane, {}, environment));
        baseline.push_back(startOnce(bare, {}, environment));
        menuWindow.push_back(startOnce(bare, withMenu, environment));
    }
    Settled settled;
    startOnce(talvane, {}, environment, &settled);

    bench::report("cold_start", median(ours), "ms", median(baseline));
    bench::report("cold_start_menu_window", median(menuWindow), "ms", median(baseline));
    bench::report("start_pss_mb", settled.pss, "MiB");
    bench::report("start_libraries", settled.libraries, "libraries");
    return 0;
}
