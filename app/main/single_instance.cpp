/*
 * Lets one process per data folder win a file lock and makes it reachable on the session bus under
 * a name taken from the same folder. The lock path and the bus name carry the same hash, so two
 * starts on one folder meet at both. The lock alone decides who goes on; the bus only carries the
 * request to show the window. A start calls claim first, then serve once it has a window, or
 * activateOther when the claim failed.
 */
#include "main/single_instance.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QWidget>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

const QString objectPath = u"/app/talvane/Talvane"_s;
constexpr int activateTimeoutMs = 3000;

QByteArray folderKey(const QString &dataFolder)
{
    // Relative parts and a trailing slash are levelled first, so different spellings of one path
    // give one key.
    const QByteArray path = QDir::cleanPath(QDir(dataFolder).absolutePath()).toUtf8();
    // 16 hex digits are 64 bits of the hash, and they fit both a file name and a bus name.
    return QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16);
}

QString lockPath(const QString &dataFolder)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + u"/talvane-"_s + QString::fromLatin1(folderKey(dataFolder)) + u".lock"_s;
}

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent), m_busName(busName(dataFolder)), m_lockPath(lockPath(dataFolder))
{
}

SingleInstance::~SingleInstance()
{
    // Closing the descriptor gives the lock back; the file stays on disk for the next start to
    // lock.
    if (m_lockFile >= 0)
        ::close(m_lockFile);
}

QString SingleInstance::busName(const QString &dataFolder)
{
    // The "i" is needed because a part of a well-known bus name may not begin with a digit, which
    // a hash often does.
    return u"app.talvane.Talvane.i"_s + QString::fromLatin1(folderKey(dataFolder));
}

bool SingleInstance::claim()
{
    // The descriptor is kept, so a repeated claim locks the same open file and succeeds again.
    // O_CLOEXEC keeps programs started from here from inheriting it and holding the lock on.
    if (m_lockFile < 0)
        m_lockFile = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return m_lockFile < 0 || ::flock(m_lockFile, LOCK_EX | LOCK_NB) == 0;
}

bool SingleInstance::activateOther() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(m_busName, objectPath,
                                                             u"app.talvane.Talvane"_s, u"activate"_s);
    // Blocks for at most 3000 ms; a timeout or a missing owner comes back as an error message and
    // so gives false.
    return bus.call(call, QDBus::Block, activateTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::serve(QWidget *window)
{
    m_window = window;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name is asked for, so whoever finds the name also finds
    // activate behind it.
    if (!bus.isConnected() || !bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots))
        return;
    // Flag 4: do not queue behind another owner. Not awaited: the first frame
    // does not wait for the bus.
    bus.interface()->asyncCall(u"RequestName"_s, m_busName, 4u);
}

void SingleInstance::activate()
{
    if (!m_window)
        return;
    // Clears just the minimised bit, so a maximised or full-screen window comes back as it was.
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace talvane
