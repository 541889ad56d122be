#pragma once

#include "voice/audio_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPromise>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace talvane {

/// An AudioPlayer on Qt Multimedia's media player, playing through the default
/// output device (the media back end's null sink when the machine has none).
class VoicePlayer final : public AudioPlayer
{
    Q_OBJECT

public:
    /// How long `play` waits for sound to start.
    static constexpr std::chrono::seconds startLimit{10};

    explicit VoicePlayer(QObject *parent = nullptr);
    ~VoicePlayer() override;

    QCoro::Task<> play(QString path) override;
    void stop() override;

private:
    /// One `play` call's outcome, shared with its suspended task so that the
    /// task never reads this player after it is gone.
    struct Start
    {
        bool settled = false;
        std::optional<QString> failure;
        /// Finished once `settled` is set.
        QPromise<void> decided;
    };

    void settle(std::optional<QString> failure);
    void onStatusChanged(QMediaPlayer::MediaStatus status);
    void onError(QMediaPlayer::Error error, const QString &text);

    QAudioOutput m_output;
    QMediaPlayer m_player;
    std::shared_ptr<Start> m_start;
    QTimer m_startTimer;
    bool m_playing = false;
};

} // namespace talvane
