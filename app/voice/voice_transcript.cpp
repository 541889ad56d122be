/*
 * Strips control characters from a transcript, trims it and refuses a result that is empty or too
 * long.
 */
#include "voice/voice_transcript.h"

#include "i18n/i18n.h"
#include "voice/voice_exception.h"

#include <QStringView>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

constexpr qsizetype maxTranscriptCodePoints = 5000;

bool removedControl(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r';
}

} // namespace

QString validateTranscript(const QString &text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar c : text) {
        if (!removedControl(c))
            cleaned.append(c);
    }
    // Trimming has to follow the removal: in U+0001, space, "a" the space only becomes leading
    // once the control character is gone.
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty())
        throw VoiceException(T(u"i18n.no_usable_speech_was_detected"_s));
    // Counts code points, so a surrogate pair is one.
    if (QStringView(cleaned).toUcs4().size() > maxTranscriptCodePoints)
        throw VoiceException(T(u"i18n.transcript_too_long_record_shorter"_s));
    return cleaned;
}

} // namespace talvane
