#include "ui/desktop_open.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

#include <QCoro/QCoroSignal>

namespace talvane {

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
    process->start();
    if (process->state() == QProcess::Starting)
        co_await qCoro(process, &QProcess::stateChanged);
    if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
        process->deleteLater();
        co_return QDesktopServices::openUrl(url);
    }
    if (process->state() != QProcess::NotRunning) {
        const auto ended = co_await qCoro(process, &QProcess::finished, verdictWait);
        if (!ended) {
            // Still running: the handler has the address.
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
            co_return true;
        }
    }
    const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    process->deleteLater();
    co_return opened;
}

} // namespace talvane
