#pragma once

#include "core/errors.h"
#include "voice/audio_player.h"

#include <QPointer>
#include <QStringList>

#include <memory>

namespace talvane::test {

/// A player that plays nothing: it records what it was asked to play, fails
/// when told to, and ends playback when the test says so.
class FakeAudioPlayer final : public AudioPlayer
{
public:
    QStringList played;
    int stops = 0;
    bool failToPlay = false;

    QCoro::Task<> play(QString path) override
    {
        played.append(path);
        if (failToPlay)
            throw Error(QStringLiteral("no sound"));
        co_return;
    }
    void stop() override { ++stops; }
    /// The file has played to its end.
    void end() { Q_EMIT finished(); }

    /// A factory for ChatReadAloud that leaves the player it made in `made`.
    static std::function<std::unique_ptr<AudioPlayer>()> factory(QPointer<FakeAudioPlayer> *made,
                                                                 bool failToPlay = false)
    {
        return [made, failToPlay] {
            auto player = std::make_unique<FakeAudioPlayer>();
            player->failToPlay = failToPlay;
            *made = player.get();
            return std::unique_ptr<AudioPlayer>(std::move(player));
        };
    }
};

} // namespace talvane::test
