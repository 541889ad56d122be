#include "core/context_window.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace talvane {

namespace {

struct Tally
{
    qint64 words = 0;  // ASCII letters, digits and spaces
    qint64 others = 0; // every other character's weight
};

// The rule, one UTF-16 unit at a time: a word character counts a third, any
// other ASCII character one, any other unit two, except that a low surrogate
// after a high one adds one to its pair (a pair counts three). `previous` is
// the unit before `p`, 0 at the start of the text.
void tallyUnits(const char16_t *p, const char16_t *end, char16_t previous, Tally &tally)
{
    for (; p < end; previous = *p++) {
        const char16_t c = *p;
        if (c < 128) {
            const bool word = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
                              || (c >= u'0' && c <= u'9') || c == u' ';
            word ? ++tally.words : ++tally.others;
        } else {
            tally.others += QChar::isLowSurrogate(c) && QChar::isHighSurrogate(previous) ? 1 : 2;
        }
    }
}

#ifdef __SSE2__
// The same rule eight units a step. Returns where it stopped (fewer than
// eight units before `end`).
const char16_t *tallyBlocks(const char16_t *p, const char16_t *end, Tally &tally)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i lowerCase = _mm_set1_epi16(0x20);
    const __m128i letterA = _mm_set1_epi16(u'a');
    const __m128i letterSpan = _mm_set1_epi16(25);
    const __m128i digit0 = _mm_set1_epi16(u'0');
    const __m128i digitSpan = _mm_set1_epi16(9);
    const __m128i spaceUnit = _mm_set1_epi16(u' ');
    const __m128i highestAscii = _mm_set1_epi16(127);
    const __m128i surrogateBits = _mm_set1_epi16(short(0xFC00));
    const __m128i lowSurrogate = _mm_set1_epi16(short(0xDC00));
    const __m128i highSurrogate = _mm_set1_epi16(short(0xD800));
    // A unit lies in [low, low + span] when its distance from low, saturated
    // at span, is not above it: subtracting span then leaves zero.
    const auto within = [zero](__m128i distance, __m128i span) {
        return _mm_cmpeq_epi16(_mm_subs_epu16(distance, span), zero);
    };
    const auto total = [ones](__m128i counts) {
        const __m128i pairs = _mm_madd_epi16(counts, ones);
        const __m128i halves = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 0, 3, 2)));
        return qint64(_mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, 1))));
    };
    __m128i carry = zero; // the unit before the block, in lane 0
    while (end - p >= 8) {
        // Counts of eight lanes each stay below 2^15 for up to 4,096 steps.
        __m128i words = zero;
        __m128i ascii = zero;
        __m128i paired = zero;
        const qsizetype steps = std::min<qsizetype>((end - p) / 8, 4096);
        for (qsizetype i = 0; i < steps; ++i, p += 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i previous = _mm_or_si128(_mm_slli_si128(units, 2), carry);
            carry = _mm_srli_si128(units, 14);
            const __m128i letter = within(_mm_sub_epi16(_mm_or_si128(units, lowerCase), letterA),
                                          letterSpan);
            const __m128i digit = within(_mm_sub_epi16(units, digit0), digitSpan);
            const __m128i space = _mm_cmpeq_epi16(units, spaceUnit);
            const __m128i low = _mm_cmpeq_epi16(_mm_and_si128(units, surrogateBits), lowSurrogate);
            const __m128i afterHigh = _mm_cmpeq_epi16(_mm_and_si128(previous, surrogateBits),
                                                      highSurrogate);
            // Each mask lane is -1 where it holds.
            words = _mm_sub_epi16(words, _mm_or_si128(letter, _mm_or_si128(digit, space)));
            ascii = _mm_sub_epi16(ascii, within(units, highestAscii));
            paired = _mm_sub_epi16(paired, _mm_and_si128(low, afterHigh));
        }
        const qint64 wordCount = total(words);
        const qint64 asciiCount = total(ascii);
        tally.words += wordCount;
        tally.others += asciiCount - wordCount + 2 * (steps * 8 - asciiCount) - total(paired);
    }
    return p;
}
#endif

} // namespace

int ContextWindow::estimateTokens(QStringView text)
{
    const char16_t *begin = text.utf16();
    const char16_t *end = begin + text.size();
    Tally tally;
    const char16_t *p = begin;
#ifdef __SSE2__
    p = tallyBlocks(p, end, tally);
#endif
    tallyUnits(p, end, p == begin ? u'\0' : p[-1], tally);
    return int(tally.others + (tally.words + 2) / 3);
}

qsizetype ContextWindow::selectStart(const QList<ContextMessage> &messages,
                                     const QList<int> &extraTokens, int reservedOutputTokens,
                                     QStringView systemPrompt, int window)
{
    if (messages.isEmpty())
        return 0;

    QList<qsizetype> turnStarts;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages.at(i).role == u"user")
            turnStarts.append(i);
    }
    if (turnStarts.isEmpty())
        turnStarts.append(0);

    const qint64 budget = qint64(window) - reservedOutputTokens - safetyTokens;
    const auto cost = [&](qsizetype from, qsizetype to) {
        qint64 sum = 0;
        for (qsizetype i = from; i < to; ++i) {
            sum += estimateTokens(messages.at(i).content) + messageOverhead;
            if (i < extraTokens.size())
                sum += extraTokens.at(i);
        }
        return sum;
    };

    qsizetype keptStart = turnStarts.last();
    qint64 total = estimateTokens(systemPrompt) + messageOverhead + cost(keptStart, messages.size());
    if (total > budget)
        throw ChatContextException();

    for (qsizetype t = turnStarts.size() - 2; t >= 0; --t) {
        const qint64 turn = cost(turnStarts.at(t), keptStart);
        if (total + turn > budget)
            break;
        total += turn;
        keptStart = turnStarts.at(t);
    }
    return keptStart;
}

QList<ContextMessage> ContextWindow::select(const QList<ContextMessage> &messages,
                                            const QList<int> &extraTokens, int reservedOutputTokens,
                                            QStringView systemPrompt, int window)
{
    const qsizetype start = selectStart(messages, extraTokens, reservedOutputTokens, systemPrompt,
                                        window);
    return messages.mid(start);
}

int ContextWindow::parseWindow(const QString &stored)
{
    bool ok = false;
    const int value = stored.toInt(&ok);
    if (ok && std::find(windows.begin(), windows.end(), value) != windows.end())
        return value;
    return defaultWindow;
}

QString ContextWindow::windowLabel(int tokens)
{
    if (tokens >= 1048576)
        return QStringLiteral("1M Token");
    return QString::number(tokens / 1024) + QStringLiteral("K Token");
}

} // namespace talvane
