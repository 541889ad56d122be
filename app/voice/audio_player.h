#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace talvane {

/// Plays one MP3 or WAV file at a time from a path and reports when it has
/// played to its end. GUI thread only.
///
/// The playback code lives in the audio module (see audio_module.h), loaded by
/// the first `openAudioPlayer`.
class AudioPlayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// Starts playing the file at `path`, replacing what plays, and completes
    /// once sound is under way. Throws Error when the file cannot be played or
    /// playback does not start in time. The player may be destroyed while
    /// this waits; the task then ends with Error.
    [[nodiscard]] virtual QCoro::Task<> play(QString path) = 0;
    /// Stops playing; `finished` does not follow. Nothing when idle.
    virtual void stop() = 0;

Q_SIGNALS:
    /// The file that played has ended, or playback broke off after it had
    /// started. Not sent after `stop`.
    void finished();
};

/// Loads the audio module if needed and makes a player. Throws VoiceException
/// "i18n.could_not_read_aloud_try" when the module cannot be loaded.
[[nodiscard]] std::unique_ptr<AudioPlayer> openAudioPlayer();

} // namespace talvane
