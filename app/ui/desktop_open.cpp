#include "ui/desktop_open.h"

#include <QDesktopServices>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QTimer>

#include <QCoro/QCoroFuture>

#include <memory>

namespace talvane {

namespace {

/// How the opener's run went, as far as it was waited on.
enum class Outcome { notStarted, opened, failed, stillRunning };

} // namespace

QCoro::Task<bool> openWithDesktop(QUrl url, std::chrono::milliseconds verdictWait)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        co_return QDesktopServices::openUrl(url);
    // Without a parent, so that no destructor stops a handler that outlives
    // the application; nothing else deletes it while this waits on it.
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The first of these decides. QProcess's own signals carry a private tag
    // that must not be awaited directly, so they answer through a promise.
    auto verdict = std::make_shared<QPromise<Outcome>>();
    verdict->start();
    const auto decide = [verdict](Outcome outcome) {
        if (verdict->future().isFinished())
            return;
        verdict->addResult(outcome);
        verdict->finish();
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [decide](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            decide(Outcome::notStarted);
    });
    QObject::connect(
        process, &QProcess::finished, process, [decide](int code, QProcess::ExitStatus status) {
            decide(status == QProcess::NormalExit && code == 0 ? Outcome::opened : Outcome::failed);
        });
    QTimer::singleShot(verdictWait, process, [decide] { decide(Outcome::stillRunning); });
    process->start();
    const Outcome outcome = co_await qCoro(verdict->future()).waitForFinished();
    if (outcome == Outcome::stillRunning && process->state() != QProcess::NotRunning) {
        // The handler has the address.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return true;
    }
    process->deleteLater();
    if (outcome == Outcome::notStarted)
        co_return QDesktopServices::openUrl(url);
    co_return outcome != Outcome::failed;
}

} // namespace talvane
