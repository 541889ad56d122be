/*
 * Reads one message aloud at a time: start() finds the speech service and key, has the text
 * synthesized, writes the audio to a file and plays it. Starting, stopping and disposing each
 * raise m_token, by which an attempt resuming from a wait learns whether it still owns the state.
 * m_file names the audio in use; stop(), dispose() and the end of playback take the name out and
 * delete the file, and start() deletes its own file once m_file no longer names it.
 */
#include "chat/chat_read_aloud.h"

#include "chat/chat_speech_service.h"
#include "chat/message_copy.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"
#include "voice/voice_client.h"
#include "voice/voice_exception.h"

#include <QFile>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace talvane {

ChatReadAloud::ChatReadAloud(ChatStore &store, VoiceAudioFolder folder, QObject *parent)
    : QObject(parent), m_store(store), m_folder(std::move(folder)), m_openPlayer(openAudioPlayer)
{
}

void ChatReadAloud::setPlayerFactory(PlayerFactory openPlayer)
{
    // The player is created once and then reused, so a factory set later would have no effect.
    Q_ASSERT(!m_player);
    m_openPlayer = std::move(openPlayer);
}

ChatReadAloud::~ChatReadAloud()
{
    dispose();
}

SpeechPlaybackState ChatReadAloud::stateOf(qint64 messageId) const
{
    return m_messageId == messageId ? m_state : SpeechPlaybackState::idle;
}

bool ChatReadAloud::enabledFor(qint64 messageId) const
{
    // While a message loads, the controls of all messages are disabled, its own included.
    return m_state == SpeechPlaybackState::idle
           || (m_state == SpeechPlaybackState::playing && m_messageId == messageId);
}

void ChatReadAloud::setState(SpeechPlaybackState state, std::optional<qint64> messageId)
{
    // Both values are set before the signal, so listeners never see a new state with the old
    // message.
    m_state = state;
    m_messageId = messageId;
    Q_EMIT changed();
}

QCoro::Task<> ChatReadAloud::press(QString content, qint64 messageId)
{
    switch (m_state) {
    case SpeechPlaybackState::loading:
        break;
    case SpeechPlaybackState::playing:
        // The other messages' controls are disabled while one plays.
        if (m_messageId == messageId)
            stop();
        break;
    case SpeechPlaybackState::idle:
        co_await start(std::move(content), messageId);
        break;
    }
}

void ChatReadAloud::stop()
{
    const int token = ++m_token;
    // Taken out before the player stops, so that onPlaybackFinished, if stopping leads to it,
    // finds no file to delete.
    const QString file = std::exchange(m_file, QString());
    setState(SpeechPlaybackState::loading, m_messageId);
    if (m_player)
        m_player->stop();
    if (!file.isEmpty())
        QFile::remove(file);
    // Listeners and the player ran in between; the state becomes idle only if nothing newer took
    // over.
    if (current(token))
        setState(SpeechPlaybackState::idle, std::nullopt);
}

QCoro::Task<> ChatReadAloud::start(QString content, qint64 messageId)
{
    if (!m_available || m_disposed)
        co_return;
    const int token = ++m_token;
    setState(SpeechPlaybackState::loading, messageId);

    QPointer<ChatReadAloud> self(this);
    // Whether this attempt still owns the state; false once a newer attempt,
    // a stop or `dispose` came, or the object is gone.
    const auto owns = [&self, token] { return self && self->current(token); };
    ChatStore *store = &m_store;
    std::shared_ptr<VoiceClient> client;
    QString written;
    std::optional<QString> failure;
    try {
        const auto service = co_await chatSpeechService(store);
        if (service && owns()) {
            const VoiceProviderConfig chosen = *service;
            const auto key = co_await store->voiceApiKey(chosen);
            // Also thrown for an attempt that was overtaken meanwhile; the owns() test after the
            // handlers then keeps it silent.
            if (!key || key->trimmed().isEmpty())
                throw VoiceException(T(u"i18n.voice_service_api_key"_s));
            if (owns()) {
                client = std::make_shared<VoiceClient>(chosen, *key);
                // Shared with the member so dispose() can close a request under way, while the
                // local pointer keeps the client alive until this coroutine is done with it.
                m_client = client;
                const QString text = readableMarkdown(content);
                const QByteArray audio = co_await client->synthesize(text);
                if (owns()) {
                    written = m_folder.writeReplyAudio(audio, voiceAudioExtension(chosen.protocol));
                    // Recorded before playing, so that stop() and dispose() can find the file
                    // during the wait for the start.
                    m_file = written;
                    // Connecting only on creation keeps finished from reaching the slot twice
                    // after a second reading.
                    if (!m_player) {
                        m_player = m_openPlayer();
                        connect(m_player.get(), &AudioPlayer::finished, this,
                                &ChatReadAloud::onPlaybackFinished);
                    }
                    co_await m_player->play(written);
                    // A very short clip may finish before play() returns. onPlaybackFinished
                    // clears m_file but leaves the token alone, so only the file comparison
                    // prevents a playing state that nothing would end.
                    if (owns() && m_file == written)
                        setState(SpeechPlaybackState::playing, messageId);
                }
            }
        }
    } catch (const VoiceException &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        qWarning("Read-aloud failed: %s", error.what());
        failure = T(u"i18n.could_not_read_aloud_try"_s);
    }
    if (failure && owns()) {
        // Clearing the name makes the check further down delete the file of the failed attempt.
        m_file.clear();
        setState(SpeechPlaybackState::idle, std::nullopt);
        Q_EMIT notice(*failure);
    }
    if (client) {
        client->close();
        // m_client may already belong to a newer attempt, which must keep it.
        if (self && m_client == client)
            m_client.reset();
    }
    if (!written.isEmpty() && (!self || m_file != written))
        QFile::remove(written);
    // Catches the attempt that ended without error or playback, as when no speech service was
    // found: back to idle without a notice.
    if (owns() && m_state == SpeechPlaybackState::loading)
        setState(SpeechPlaybackState::idle, std::nullopt);
}

void ChatReadAloud::onPlaybackFinished()
{
    const QString file = std::exchange(m_file, QString());
    if (!file.isEmpty())
        QFile::remove(file);
    if (!m_disposed)
        setState(SpeechPlaybackState::idle, std::nullopt);
}

void ChatReadAloud::removeStaleFiles(const QDateTime &before) const
{
    m_folder.removeStale(before);
}

void ChatReadAloud::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Makes suspended attempts give up when they resume. No changed signal is sent, since this
    // also runs from the destructor.
    ++m_token;
    m_state = SpeechPlaybackState::idle;
    m_messageId.reset();
    if (m_client)
        m_client->close();
    m_client.reset();
    const QString file = std::exchange(m_file, QString());
    // A play still waiting for its start ends here, with this object intact.
    m_player.reset();
    if (!file.isEmpty())
        QFile::remove(file);
}

} // namespace talvane
