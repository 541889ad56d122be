/*
 * Forwards speech requests to the host over a method channel and maps its replies to values or
 * VoiceExceptions. Each public method packs its arguments into an ordered map, or sends none, and
 * awaits the shared helper `call`. No state is kept between requests: the helper makes a new
 * channel object each time.
 */
#include "voice/system_voice.h"

#include "core/binary_messenger.h"
#include "core/errors.h"
#include "core/method_channel.h"
#include "core/ordered_map.h"
#include "i18n/i18n.h"
#include "voice/voice_exception.h"
#include "voice/voice_transcript.h"

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// Calls `method` on the host's speech channel and answers its success value.
QCoro::Task<QVariant> call(QString method, QVariant arguments)
{
    // A local of the coroutine, so the channel object lives until the reply has arrived.
    MethodChannel channel(QString::fromLatin1(SystemVoice::channelName), BinaryMessenger::host());
    const MethodReply reply = co_await channel.invokeMethod(std::move(method), std::move(arguments));
    switch (reply.kind()) {
    case MethodReply::Kind::success:
        co_return reply.value();
    case MethodReply::Kind::notImplemented:
    case MethodReply::Kind::missingHandler:
        throw VoiceException(T(u"i18n.system_speech_unavailable"_s));
    case MethodReply::Kind::error:
        // Leaves the switch for the code checks below, where an unknown code ends as the general
        // failure.
        break;
    }
    if (reply.code() == u"speech_permission")
        throw VoiceException(T(u"i18n.system_speech_permission"_s));
    if (reply.code() == u"speech_unavailable")
        throw VoiceException(T(u"i18n.system_speech_unavailable"_s));
    throw VoiceException(T(u"i18n.system_voice_failed"_s));
}

} // namespace

// Parameters are taken by value because the coroutine may outlive the caller's arguments while it
// is suspended.
QCoro::Task<> SystemVoice::speak(QString text, QString locale, QString voiceIdentifier)
{
    OrderedMap arguments{{u"text"_s, QVariant(text)}, {u"locale"_s, QVariant(locale)}};
    if (!voiceIdentifier.isEmpty())
        arguments.insert(u"voiceIdentifier"_s, voiceIdentifier);
    co_await call(u"speak"_s, QVariant::fromValue(arguments));
}

QCoro::Task<QString> SystemVoice::transcribe(QByteArray audio, QString locale)
{
    const OrderedMap arguments{{u"audio"_s, QVariant(audio)}, {u"locale"_s, QVariant(locale)}};
    const QVariant result = co_await call(u"transcribe"_s, QVariant::fromValue(arguments));
    // Checked by type because `toString` would quietly turn a number such as 42 into the
    // transcript "42". A null reply passes and reaches `validateTranscript` as empty text.
    if (!result.isNull() && result.metaType() != QMetaType::fromType<QString>())
        throw VoiceException(T(u"i18n.system_voice_failed"_s));
    co_return validateTranscript(result.toString());
}

QCoro::Task<> SystemVoice::prepareRecognition(QString locale)
{
    const OrderedMap arguments{{u"locale"_s, QVariant(locale)}};
    co_await call(u"prepareRecognition"_s, QVariant::fromValue(arguments));
}

QCoro::Task<> SystemVoice::stop()
{
    try {
        // Awaited inside the try block, since a task's exception surfaces at the `co_await` and
        // not when the task is created.
        co_await call(u"stop"_s, QVariant());
    } catch (const Error &) {
        // Stopping is best effort: nothing to stop is as good as stopped.
    }
}

} // namespace talvane
