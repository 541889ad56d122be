#pragma once

#include "chat/speech_playback_state.h"
#include "voice/audio_player.h"
#include "voice/voice_audio_folder.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace talvane {

class ChatStore;
class VoiceClient;

/// Reads the chat's replies aloud, one message at a time: the reply's readable
/// text goes to the speech service that `chatSpeechService` chooses (the same
/// rule that decides whether the speaker control is offered at all), the audio
/// is written to a file of the voice audio folder and played; pressing the
/// control again stops it.
///
/// `idle` → `loading` (speech is being made) → `playing` → `idle` when the
/// file has played, on a stop, or on a failure, which also gives a `notice`.
/// Every start and stop takes the next attempt number; an older attempt that
/// wakes up afterwards changes nothing. The audio file exists only while it
/// plays: it is deleted when playback ends, on a stop and on `dispose`.
///
/// The player is made on the first playback, so the sound system is loaded
/// only then. GUI thread only; never throws. The ChatStore must outlive it.
class ChatReadAloud final : public QObject
{
    Q_OBJECT

public:
    using PlayerFactory = std::function<std::unique_ptr<AudioPlayer>()>;

    /// Audio files go to `folder`; the player comes from `openAudioPlayer`.
    ChatReadAloud(ChatStore &store, VoiceAudioFolder folder, QObject *parent = nullptr);
    ~ChatReadAloud() override;

    [[nodiscard]] SpeechPlaybackState state() const { return m_state; }
    /// The message being read aloud; none while idle.
    [[nodiscard]] std::optional<qint64> messageId() const { return m_messageId; }
    /// The read-aloud state of one message: every message but the one being
    /// read is idle.
    [[nodiscard]] SpeechPlaybackState stateOf(qint64 messageId) const;
    /// Whether the speaker control of a message may be pressed: while idle,
    /// or for the message that is playing (to stop it).
    [[nodiscard]] bool enabledFor(qint64 messageId) const;

    /// Makes the player with `openPlayer` instead (tests play nothing). Only
    /// before the first playback.
    void setPlayerFactory(PlayerFactory openPlayer);

    /// A usable speech service is configured (set by the chat after each
    /// load); without one nothing starts.
    void setAvailable(bool available) { m_available = available; }
    [[nodiscard]] bool available() const { return m_available; }

    /// The speaker control of a message was pressed, or a reply has come in
    /// and is to be read automatically: starts reading `content` while idle,
    /// stops the message that plays, and ignores the press while speech is
    /// being made or another message plays. Completes when the attempt ends,
    /// not when playback ends.
    QCoro::Task<> press(QString content, qint64 messageId);
    /// Stops reading aloud, whatever the state.
    void stop();
    /// Deletes the audio files that earlier runs left in the folder, those
    /// last modified before `before`.
    void removeStaleFiles(const QDateTime &before) const;
    /// Ends every attempt, closes the speech client, releases the player and
    /// deletes the file playing. Afterwards nothing starts. Idempotent; the
    /// destructor calls it.
    void dispose();

Q_SIGNALS:
    /// The state or the message being read changed.
    void changed();
    /// A failure to show the user, already looked up.
    void notice(const QString &text);

private:
    QCoro::Task<> start(QString content, qint64 messageId);
    [[nodiscard]] bool current(int token) const { return !m_disposed && m_token == token; }
    void setState(SpeechPlaybackState state, std::optional<qint64> messageId);
    void onPlaybackFinished();

    ChatStore &m_store;
    VoiceAudioFolder m_folder;
    PlayerFactory m_openPlayer;
    std::unique_ptr<AudioPlayer> m_player;
    std::shared_ptr<VoiceClient> m_client;
    SpeechPlaybackState m_state = SpeechPlaybackState::idle;
    std::optional<qint64> m_messageId;
    /// The file playing, empty when none.
    QString m_file;
    int m_token = 0;
    bool m_available = false;
    bool m_disposed = false;
};

} // namespace talvane
