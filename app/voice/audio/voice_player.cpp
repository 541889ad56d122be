/*
 * Plays one file at a time through Qt's media player and reports the start as an awaitable result.
 * `play` creates a shared `Start` record and waits on it; media signals, the start timer, `stop`
 * and the destructor report to `settle`, where the first outcome wins. `m_playing` is set there on
 * success and decides whether an end or an error emits `finished`.
 */
#include "voice/audio/voice_player.h"

#include "core/errors.h"

#include <QUrl>

#include <QCoro/QCoroFuture>

using namespace Qt::StringLiterals;

namespace talvane {

VoicePlayer::VoicePlayer(QObject *parent) : AudioPlayer(parent)
{
    m_player.setAudioOutput(&m_output);
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, &VoicePlayer::onStatusChanged);
    connect(&m_player, &QMediaPlayer::errorOccurred, this, &VoicePlayer::onError);
    m_startTimer.setSingleShot(true);
    m_startTimer.setInterval(startLimit);
    connect(&m_startTimer, &QTimer::timeout, this, [this] {
        m_player.stop();
        settle(u"Playback did not start"_s);
    });
}

VoicePlayer::~VoicePlayer()
{
    // Disconnecting first keeps the media player's own teardown from calling back; settling then
    // wakes a waiting `play` with an error.
    m_player.disconnect(this);
    settle(u"The player was closed"_s);
}

QCoro::Task<> VoicePlayer::play(QString path)
{
    // Fails an earlier `play` that still waits, so `m_start` is free for the new record.
    stop();
    const auto start = std::make_shared<Start>();
    start->decided.start();
    const QFuture<void> decided = start->decided.future();
    m_start = start;
    m_startTimer.start();
    m_player.setSource(QUrl::fromLocalFile(path));
    m_player.play();
    co_await decided;
    // `this` may be gone here: only `start` is read.
    if (start->failure)
        throw Error(*start->failure);
}

void VoicePlayer::stop()
{
    // Cleared before the media player stops, so that status changes caused by stopping cannot emit
    // `finished`.
    m_playing = false;
    m_player.stop();
    m_player.setSource(QUrl());
    settle(u"Playback was stopped"_s);
}

void VoicePlayer::settle(std::optional<QString> failure)
{
    // Emptying `m_start` makes later outcomes fall through without touching `m_playing`.
    const std::shared_ptr<Start> start = std::exchange(m_start, nullptr);
    if (!start || start->settled)
        return;
    m_startTimer.stop();
    start->settled = true;
    start->failure = std::move(failure);
    m_playing = !start->failure;
    // Must come last: it releases the waiting task, which reads `failure`.
    start->decided.finish();
}

void VoicePlayer::onStatusChanged(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
        if (m_player.playbackState() == QMediaPlayer::PlayingState)
            settle(std::nullopt);
        break;
    case QMediaPlayer::EndOfMedia:
        // A very short file may end before a buffered status was seen while playing; settling here
        // counts it as started, so `finished` still follows.
        settle(std::nullopt);
        if (std::exchange(m_playing, false))
            Q_EMIT finished();
        break;
    case QMediaPlayer::InvalidMedia:
        settle(u"The audio cannot be played"_s);
        break;
    default:
        break;
    }
}

void VoicePlayer::onError(QMediaPlayer::Error, const QString &text)
{
    qWarning("Playback failed: %s", qPrintable(text));
    // Before the start this fails `play` and leaves `m_playing` false, so no `finished` follows;
    // after the start it does nothing and the branch below reports the break-off.
    settle(text.isEmpty() ? u"The audio cannot be played"_s : text);
    if (std::exchange(m_playing, false)) {
        m_player.stop();
        Q_EMIT finished();
    }
}

} // namespace talvane
