#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace talvane {

/// Our private folder for speech audio on disk (read-aloud files while they
/// play). It lives in the user's cache location, not in the shared temporary
/// directory: mode 0700, a real directory owned by us, and every file in it is
/// created exclusively with mode 0600, so no other user can plant, read or
/// redirect our files. The start-up sweep only ever looks inside it.
/// GUI thread only; no state besides the path.
class VoiceAudioFolder final
{
public:
    /// The folder "voice" in the application's cache location.
    VoiceAudioFolder();
    /// Another folder, for tests.
    explicit VoiceAudioFolder(QString path);

    [[nodiscard]] const QString &path() const { return m_path; }

    /// Writes read-aloud audio to a new file named "reply_" plus the
    /// microseconds since the epoch, "." and `extension` ("mp3" or "wav"),
    /// flushed and closed; answers its path. Throws Error when the folder is
    /// unsafe or cannot be made, or the file cannot be written (a partly
    /// written file is removed).
    [[nodiscard]] QString writeReplyAudio(const QByteArray &audio, const QString &extension) const;

    /// Deletes the speech files left over from earlier runs: plain files whose
    /// name starts with "reply_" and ends with ".mp3" or ".wav", or starts with
    /// "voice_" and ends with ".wav", last modified before `before`. Other
    /// files are left alone; any failure ends the sweep silently.
    void removeStale(const QDateTime &before) const;

private:
    /// Creates the folder when missing and makes sure it is private.
    void ensurePrivate() const;

    QString m_path;
};

} // namespace talvane
