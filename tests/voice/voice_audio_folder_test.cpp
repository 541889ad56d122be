/*
 * Exercises VoiceAudioFolder on the real file system: where it lives, how it writes reply audio,
 * and which files its sweep deletes. Apart from the check of the default path, each test works
 * below its own QTemporaryDir, so none of them sees another's files. Two helpers supply what the
 * checks rest on: touch() makes files with a chosen modification time, and modeOf() reads
 * permission bits straight from the system.
 */
#include "core/errors.h"
#include "voice/voice_audio_folder.h"

#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace talvane;

namespace {

// Creates a one-byte file dated as asked. A failing QVERIFY in here marks the test as failed but
// returns from this helper alone, so the caller runs on.
void touch(const QString &path, const QDateTime &modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    // The byte must reach the file before the time is set; a buffered write on closing would set
    // the modification time to now again.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Uses lstat, so a symbolic link would report its own mode and not its target's. Returns 0 when
// the path cannot be read.
mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type bits: a directory's 040700 becomes 0700.
    return st.st_mode & 07777;
}

} // namespace

class VoiceAudioFolderTest : public QObject
{
    Q_OBJECT

private slots:
    // The default folder is ours, in the cache location, not the shared temporary directory.
    void defaultLocation()
    {
        const VoiceAudioFolder folder;
        QVERIFY(
            folder.path().startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
        QVERIFY(folder.path().endsWith(u"/voice"_s));
        QVERIFY(QFileInfo(folder.path()).absolutePath() != QDir::tempPath());
    }

    // Read-aloud audio lands in a fresh 0600 file of a 0700 folder, named by the clock.
    void writesPrivately()
    {
        QTemporaryDir dir;
        const VoiceAudioFolder folder(dir.filePath(u"cache/voice"_s));
        // File names carry microseconds while this clock gives milliseconds. A name made at
        // 5000700 µs falls in millisecond 5000, which scales to 5000000, so the upper bound gets
        // another 1000 to cover the lost fraction.
        const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
        const QString path = folder.writeReplyAudio("ID3 audio", u"mp3"_s);
        const qint64 after = QDateTime::currentMSecsSinceEpoch() * 1000 + 1000;

        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
        const QString name = QFileInfo(path).fileName();
        QVERIFY2(name.startsWith(u"reply_") && name.endsWith(u".mp3"), qPrintable(name));
        // Cuts out the digits between "reply_" (6 characters) and ".mp3" (4), hence 10 in total.
        // Text that is not a number converts to 0 and fails the lower bound.
        const qint64 micros = name.mid(6, name.size() - 10).toLongLong();
        QVERIFY(micros >= before && micros <= after);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("ID3 audio"));
        QCOMPARE(modeOf(folder.path()), mode_t(0700));
        QCOMPARE(modeOf(path) & 077, mode_t(0));
    }

    // Two writes in a row never share a file.
    void namesNeverClash()
    {
        QTemporaryDir dir;
        const VoiceAudioFolder folder(dir.filePath(u"voice"_s));
        QSet<QString> paths;
        // The writes follow each other so quickly that clock readings may repeat. The set merges
        // equal paths, so a clash would leave fewer than 20.
        for (int i = 0; i < 20; ++i)
            paths.insert(folder.writeReplyAudio(QByteArray::number(i), u"wav"_s));
        QCOMPARE(paths.size(), 20);
    }

    // A folder that others can enter is closed up before use.
    void tightensPermissions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"voice"_s);
        QVERIFY(QDir().mkdir(path));
        // Sets mode 0707 explicitly, because the mode mkdir gives depends on the umask of the
        // process.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                | QFile::ReadOther | QFile::ExeOther
                                                | QFile::WriteOther));
        (void)VoiceAudioFolder(path).writeReplyAudio("a", u"wav"_s);
        QCOMPARE(modeOf(path), mode_t(0700));
    }

    // A symbolic link in place of the folder is refused, and nothing is written through it.
    void refusesSymlinkedFolder()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(u"elsewhere"_s);
        QVERIFY(QDir().mkdir(target));
        const QString path = dir.filePath(u"voice"_s);
        QVERIFY(QFile::link(target, path));
        QVERIFY_THROWS_EXCEPTION(Error, (void)VoiceAudioFolder(path).writeReplyAudio("a", u"mp3"_s));
        // The target is an ordinary writable directory, so anything written through the link would
        // show up here.
        QVERIFY(QDir(target).isEmpty());
    }

    // The start-up sweep deletes only old speech files, only in our folder.
    void removesStale()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"voice"_s);
        // The write that follows creates the directory, which touch() needs because it makes files
        // but no folders.
        const VoiceAudioFolder folder(path);
        (void)folder.writeReplyAudio("a", u"mp3"_s);
        const QDateTime start = QDateTime::currentDateTime();
        // A minute on either side of the cut-off keeps the outcome independent of how finely the
        // file system stores times.
        const QDateTime old = start.addSecs(-60);
        const QDateTime fresh = start.addSecs(60);
        const QStringList gone{u"reply_1.mp3"_s, u"reply_2.wav"_s, u"voice_3.wav"_s};
        // All of these are old enough to go, so the name alone saves them: an extension that does
        // not belong to the prefix, no known prefix, or a capital letter.
        const QStringList kept{u"reply_4.ogg"_s, u"voice_5.mp3"_s, u"notes.wav"_s, u"Reply_6.mp3"_s};
        for (const QString &name : gone + kept)
            touch(path + u'/' + name, old);
        touch(path + u"/reply_7.mp3"_s, fresh);
        touch(dir.filePath(u"reply_8.mp3"_s), old); // outside our folder

        folder.removeStale(start);
        for (const QString &name : gone)
            QVERIFY2(!QFile::exists(path + u'/' + name), qPrintable(name));
        for (const QString &name : kept + QStringList{u"reply_7.mp3"_s})
            QVERIFY2(QFile::exists(path + u'/' + name), qPrintable(name));
        QVERIFY(QFile::exists(dir.filePath(u"reply_8.mp3"_s)));
    }

    // Sweeping a folder that does not exist yet does nothing and creates nothing.
    void sweepOfMissingFolder()
    {
        QTemporaryDir dir;
        VoiceAudioFolder(dir.filePath(u"voice"_s)).removeStale(QDateTime::currentDateTime());
        QVERIFY(!QFileInfo::exists(dir.filePath(u"voice"_s)));
    }
};

TALVANE_TEST_GUILESS_MAIN(VoiceAudioFolderTest)
#include "voice_audio_folder_test.moc"
