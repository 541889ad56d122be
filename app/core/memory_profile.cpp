/*
 * Prepares the text sent for a memory merge and cleans the answer that comes back. Messages after
 * the cursor are grouped into answered turns, each turn becomes labelled lines, and turns are
 * added whole until the code point limit or token budget is reached. The returned cursor names the
 * last message dealt with, so a turn left out is picked up by the next call.
 */
#include "core/memory_profile.h"

#include "core/code_points.h"
#include "core/context_window.h"
#include "core/system_prompt.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

struct Turn
{
    // Pointers into the caller's list, which must outlive the turn and stay unmodified.
    QList<const ChatMessage *> messages;
    bool hasAnswer = false;
};

// The complete turns after the cursor: a user message and a non-blank answer.
QList<Turn> completeTurns(qint64 cursor, const QList<ChatMessage> &messages)
{
    QList<Turn> turns;
    Turn current;
    const auto close = [&] {
        if (current.hasAnswer)
            turns.append(current);
        // A question without an answer is dropped here; once a later answered turn is covered, the
        // cursor passes the dropped one too.
        current = Turn();
    };
    for (const ChatMessage &message : messages) {
        if (message.id <= cursor)
            continue;
        if (message.role == u"user") {
            close();
            current.messages.append(&message);
            continue;
        }
        // Messages before the first question after the cursor belong to no turn.
        if (current.messages.isEmpty())
            continue;
        current.messages.append(&message);
        if (message.role == u"assistant" && !message.content.trimmed().isEmpty())
            current.hasAnswer = true;
    }
    close();
    return turns;
}

QString turnText(const Turn &turn)
{
    QStringList lines;
    for (const ChatMessage *message : turn.messages) {
        const bool user = message->role == u"user";
        // Trimmed before the cut, so leading blanks do not use up the line's code points.
        const QString text = CodePoints::left(
            (user ? message->titleContent() : message->content).trimmed(), memoryLineLimit);
        if (!text.isEmpty())
            lines.append((user ? u"用户"_s : u"助手"_s) + u"："_s + text);
    }
    return lines.join(u'\n');
}

} // namespace

QString clipToTokenBudget(const QString &text, int budget)
{
    if (text.isEmpty() || budget < 1)
        return {};
    if (ContextWindow::estimateTokens(text) <= budget)
        return text;
    qsizetype low = 0;
    qsizetype high = CodePoints::count(text);
    // Binary search for the longest fitting prefix; it relies on the estimate not falling as the
    // prefix grows.
    while (low < high) {
        // Rounded up so that low = middle makes progress: with low 4 and high 5, rounding down
        // would give 4 again and never end.
        const qsizetype middle = (low + high + 1) / 2;
        if (ContextWindow::estimateTokens(CodePoints::left(text, middle)) > budget)
            high = middle - 1;
        else
            low = middle;
    }
    return CodePoints::left(text, low).trimmed();
}

std::optional<MemoryMergeRequest> buildMemoryMerge(qint64 cursor, const QList<ChatMessage> &messages,
                                                   int budget)
{
    const QList<Turn> turns = completeTurns(cursor, messages);
    if (turns.isEmpty())
        return std::nullopt;
    QStringList lines;
    qint64 covered = cursor;
    for (const Turn &turn : turns) {
        const QString text = turnText(turn);
        if (!text.isEmpty()) {
            // The joined text is measured anew for each turn, so separators and earlier turns
            // count towards both limits.
            const QString candidate = (lines + QStringList{text}).join(u'\n').trimmed();
            const QString clipped = clipToTokenBudget(CodePoints::left(candidate, memoryTranscriptLimit),
                                                      budget);
            // Nothing fits, for example with a budget below 1; covered stays unchanged, so the
            // turn remains for a later call.
            if (clipped.isEmpty())
                break;
            if (clipped.size() < candidate.size()) {
                // Only a first turn is taken in part, since it would otherwise block the cursor on
                // every call. A later one leaves covered at the turn before it.
                if (lines.isEmpty()) {
                    lines.append(clipped);
                    covered = turn.messages.last()->id;
                }
                break;
            }
            lines.append(text);
        }
        covered = turn.messages.last()->id;
    }
    if (!lines.isEmpty())
        return MemoryMergeRequest{lines.join(u'\n'), covered};
    if (covered > cursor)
        return MemoryMergeRequest{QString(), covered};
    return std::nullopt;
}

QString memoryMergeUserContent(const QString &profile, const QString &transcript)
{
    const QString existing = profile.trimmed();
    return u"已有资料：\n"_s + (existing.isEmpty() ? memoryEmptyMark.toString() : existing)
           + u"\n\n新增对话：\n"_s + transcript;
}

std::optional<QString> normalizeMemoryProfile(const QString &answer)
{
    static const QRegularExpression label(u"^(用户资料|资料)\\s*[:：]\\s*"_s,
                                          QRegularExpression::UseUnicodePropertiesOption);
    QString text = answer.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Without the multiline option, ^ matches only at the very start, so the same label on a later
    // line is kept.
    text = text.remove(label).trimmed();
    // The empty mark counts with full-width and with ASCII brackets; an answer holding just a
    // label ends here too.
    if (text.isEmpty() || text == memoryEmptyMark || text == u"(空)")
        return std::nullopt;
    return clipMemoryProfile(text);
}

} // namespace talvane
