/*
 * Keeps read-aloud files in a folder that only its owner can enter. `writeReplyAudio` first has
 * `ensurePrivate` create or check the folder, then creates a file under a clock-based name that
 * must not exist yet. `removeStale` works separately: it never creates the folder and deletes only
 * old files whose names match the known patterns.
 */
#include "voice/voice_audio_folder.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

constexpr auto folderPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr auto filePermissions = QFile::ReadOwner | QFile::WriteOwner;
// Names are taken from the clock; a clash (two files in one microsecond, or
// a left-over file) moves on to the next microsecond.
constexpr int nameAttempts = 16;

// Matching is case-sensitive: "reply_5.mp3" and "voice_5.wav" are swept, "voice_5.mp3" is not.
bool staleName(const QString &name)
{
    return (name.startsWith(u"reply_") && (name.endsWith(u".mp3") || name.endsWith(u".wav")))
           || (name.startsWith(u"voice_") && name.endsWith(u".wav"));
}

} // namespace

VoiceAudioFolder::VoiceAudioFolder()
    : VoiceAudioFolder(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/voice"_s)
{
}

VoiceAudioFolder::VoiceAudioFolder(QString path) : m_path(std::move(path)) {}

void VoiceAudioFolder::ensurePrivate() const
{
    // Missing parents are created with default permissions; only the last folder gets the private
    // mode.
    const QFileInfo parent(QFileInfo(m_path).absolutePath());
    if (!parent.exists() && !QDir().mkpath(parent.absoluteFilePath()))
        throw Error(u"cannot create the folder %1"_s.arg(parent.absoluteFilePath()));
    QFileInfo info(m_path);
    // `exists` follows links and is false for a dangling one, so the link test sends that case to
    // the refusal below instead of to `mkdir`.
    if (!info.exists() && !info.isSymLink()) {
        if (!QDir().mkdir(m_path, folderPermissions))
            throw Error(u"cannot create the speech audio folder %1"_s.arg(m_path));
        // QFileInfo caches what it read, and without this the new folder would still count as
        // missing.
        info.refresh();
    }
    if (info.isSymLink() || !info.isDir() || info.ownerId() != ::getuid())
        throw Error(u"the speech audio folder %1 is not a private folder of this user"_s.arg(m_path));
    // Applied on every call, so an existing folder with a wider mode is narrowed before a file
    // goes in.
    if (!QFile::setPermissions(m_path, folderPermissions))
        throw Error(u"cannot make the speech audio folder %1 private"_s.arg(m_path));
}

QString VoiceAudioFolder::writeReplyAudio(const QByteArray &audio, const QString &extension) const
{
    Q_ASSERT(extension == u"mp3" || extension == u"wav");
    ensurePrivate();
    // The clock gives milliseconds, so names start at a multiple of 1000: 1700000000123 ms tries
    // 1700000000123000 up to 1700000000123015, sixteen names.
    qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    for (int attempt = 0; attempt < nameAttempts; ++attempt, ++micros) {
        const QString filePath = m_path + u"/reply_"_s + QString::number(micros) + u'.' + extension;
        QFile file(filePath);
        // NewOnly is O_CREAT|O_EXCL: never reuses or follows an existing entry.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, filePermissions)) {
            // Only a taken name is worth another attempt; the link test catches dangling links,
            // which `exists` misses. Other errors, such as a full disk, would repeat for every
            // name.
            if (QFileInfo::exists(filePath) || QFileInfo(filePath).isSymLink())
                continue;
            throw Error(u"cannot create %1: %2"_s.arg(filePath, file.errorString()));
        }
        // `write` may only fill QFile's buffer, so the flush is what brings a late write error to
        // light before the path is handed out.
        if (file.write(audio) != audio.size() || !file.flush()) {
            // Read before `close`, which can reset the error text.
            const QString reason = file.errorString();
            file.close();
            QFile::remove(filePath);
            throw Error(u"cannot write %1: %2"_s.arg(filePath, reason));
        }
        file.close();
        return filePath;
    }
    throw Error(u"cannot find a free file name in %1"_s.arg(m_path));
}

void VoiceAudioFolder::removeStale(const QDateTime &before) const
{
    const QFileInfo folder(m_path);
    // A missing folder simply means that there is nothing to sweep, and a linked one is not
    // entered.
    if (folder.isSymLink() || !folder.isDir())
        return;
    const QFileInfoList entries = QDir(m_path).entryInfoList(QDir::Files | QDir::Hidden
                                                             | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        // A file modified exactly at `before` is kept.
        if (!staleName(entry.fileName()) || entry.lastModified() >= before)
            continue;
        if (!QFile::remove(entry.absoluteFilePath()))
            return;
    }
}

} // namespace talvane
