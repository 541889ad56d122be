/*
 * Shows a file in the desktop's file manager, with opening its folder as the fallback. The path is
 * checked first, then sent as a URI over the session bus; bus trouble, an error reply or a timeout
 * comes back as false and leads to the fallback. Just a failed fallback or a missing file becomes
 * an exception.
 */
#include "ui/file_reveal.h"

#include "core/attachment_store.h"
#include "ui/desktop_open.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <memory>

namespace talvane {

namespace {

constexpr int showItemsTimeoutMs = 5000;

// Answers whether the file manager service accepted the request.
QCoro::Task<bool> askFileManager(QUrl file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // The coroutine frame owns the watcher, so it outlives the suspension below.
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, showItemsTimeoutMs));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_return !watcher->isError();
}

} // namespace

// The path is taken by value so that it stays valid while the coroutine is suspended.
QCoro::Task<> revealFileInManager(QString path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw AttachmentException(QStringLiteral("i18n.attachment_unavailable"));
    if (co_await askFileManager(QUrl::fromLocalFile(info.absoluteFilePath())))
        co_return;
    if (!co_await openWithDesktop(QUrl::fromLocalFile(info.absolutePath())))
        throw AttachmentException(QStringLiteral("i18n.library_path_failed"));
}

} // namespace talvane
