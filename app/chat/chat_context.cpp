/*
 * Decides which part of a conversation is sent to the model and recognises a provider's answer
 * that it was too long. Token counts are estimated from the characters, and whole turns, each
 * starting with a user message, are kept from the newest backwards while they fit the window. An
 * error body is first reduced to its readable text, which is then searched for known codes and
 * phrases in English and Chinese.
 */
#include "chat/chat_context.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace talvane {

// Three ASCII letters, digits or spaces count as one token, rounded up; other ASCII characters
// count one each, a surrogate pair three and any other code unit two. "Hello, 世界" has six of the
// first kind, a comma and two wide characters: 2 + 1 + 4 = 7.
int ChatContext::estimateTokens(QStringView text)
{
    qint64 words = 0;
    qint64 others = 0;
    const QChar *p = text.data();
    const QChar *end = p + text.size();
    while (p < end) {
        const char16_t c = p->unicode();
        if (c < 128) {
            const bool word = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
                              || (c >= u'0' && c <= u'9') || c == u' ';
            word ? ++words : ++others;
            ++p;
        } else if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1].unicode())) {
            others += 3;
            p += 2;
        } else {
            others += 2;
            ++p;
        }
    }
    return int(others + (words + 2) / 3);
}

qsizetype ChatContext::selectStart(const QList<ContextMessage> &messages,
                                   const QList<int> &extraTokens, int reservedOutputTokens,
                                   QStringView systemPrompt, int window)
{
    if (messages.isEmpty())
        return 0;

    // Messages before the first user message belong to no turn and are never selected; a list
    // without a user message is treated as a single turn.
    QList<qsizetype> turnStarts;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages.at(i).role == u"user")
            turnStarts.append(i);
    }
    if (turnStarts.isEmpty())
        turnStarts.append(0);

    // Computed in 64 bits; it may become negative when the reserve exceeds the window, and then
    // even the last turn is refused.
    const qint64 budget = qint64(window) - reservedOutputTokens - safetyTokens;
    const auto cost = [&](qsizetype from, qsizetype to) {
        qint64 sum = 0;
        for (qsizetype i = from; i < to; ++i) {
            sum += estimateTokens(messages.at(i).content) + messageOverhead;
            // `extraTokens` runs parallel to `messages` but may be shorter; messages past its end
            // cost nothing extra.
            if (i < extraTokens.size())
                sum += extraTokens.at(i);
        }
        return sum;
    };

    // The last turn is required in full, together with the system prompt; if these alone exceed
    // the budget there is nothing to shorten and the call throws.
    qsizetype keptStart = turnStarts.last();
    qint64 total = estimateTokens(systemPrompt) + messageOverhead + cost(keptStart, messages.size());
    if (total > budget)
        throw ChatContextException();

    // Stops at the first turn that does not fit, so the selection has no gaps. With a budget of
    // 1000 and 400 already used, earlier turns of 500, 300 and 100, newest first, give 900 and
    // then 1200: only the 500 is added, although the 100 would still fit.
    for (qsizetype t = turnStarts.size() - 2; t >= 0; --t) {
        const qint64 turn = cost(turnStarts.at(t), keptStart);
        if (total + turn > budget)
            break;
        total += turn;
        keptStart = turnStarts.at(t);
    }
    return keptStart;
}

QList<ContextMessage> ChatContext::select(const QList<ContextMessage> &messages,
                                          const QList<int> &extraTokens, int reservedOutputTokens,
                                          QStringView systemPrompt, int window)
{
    const qsizetype start =
        selectStart(messages, extraTokens, reservedOutputTokens, systemPrompt, window);
    return messages.mid(start);
}

namespace {

// Text that is not JSON is returned as it is, and JSON other than an object gives an empty string.
// A string under "error" is taken alone; otherwise the string members of the "error" object, or of
// the root without one, are joined by spaces.
QString errorText(const QByteArray &body)
{
    const auto json = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (json.is_discarded())
        return QString::fromUtf8(body);
    if (!json.is_object())
        return {};
    const auto error = json.find("error");
    if (error != json.end() && error->is_string())
        return QString::fromStdString(error->get<std::string>());
    const nlohmann::json &source = error != json.end() && error->is_object() ? *error : json;
    QStringList parts;
    for (const char *member : {"code", "type", "message"}) {
        const auto it = source.find(member);
        if (it != source.end() && it->is_string())
            parts.append(QString::fromStdString(it->get<std::string>()));
    }
    return parts.join(u' ');
}

} // namespace

bool ChatContext::isServerLimit(const QByteArray &body)
{
    static const std::array<QLatin1StringView, 5> markers{
        QLatin1StringView("context_length_exceeded"), QLatin1StringView("max_context_length"),
        QLatin1StringView("context_window_exceeded"), QLatin1StringView("prompt_too_long"),
        QLatin1StringView("input_too_long")};
    static const std::array<QRegularExpression, 5> patterns{
        QRegularExpression(QStringLiteral("(maximum|max) context (length|window)")),
        QRegularExpression(QStringLiteral("(prompt|input|context|messages?) (is |are )?too long")),
        QRegularExpression(QStringLiteral("(context length|context window).{0,80}(exceed|limit)")),
        QRegularExpression(QStringLiteral("input token count.{0,80}(exceed|maximum)")),
        QRegularExpression(
            QStringLiteral("input length.{0,80}(less than|smaller than|exceed|maximum)"))};
    static const QRegularExpression chinese(
        QStringLiteral("(上下文|输入|提示词).{0,30}(超出|超过|过长)"));

    // Markers and English patterns are written in lower case and therefore run on the lowered
    // text. The gaps in the patterns do not cross a line break, as the dot does not match one.
    const QString text = errorText(body);
    const QString lower = text.toLower();
    if (std::any_of(markers.begin(), markers.end(),
                    [&](QLatin1StringView marker) { return lower.contains(marker); }))
        return true;
    if (std::any_of(patterns.begin(), patterns.end(),
                    [&](const QRegularExpression &re) { return re.match(lower).hasMatch(); }))
        return true;
    return chinese.match(text).hasMatch();
}

// Text that is no number and numbers missing from `windows` both give the default, so a stored
// value cannot bring in another size.
int ChatContext::parseWindow(const QString &stored)
{
    bool ok = false;
    const int value = stored.toInt(&ok);
    if (ok && std::find(windows.begin(), windows.end(), value) != windows.end())
        return value;
    return defaultWindow;
}

QString ChatContext::windowLabel(int tokens)
{
    if (tokens >= 1048576)
        return QStringLiteral("1M Token");
    // Whole units of 1024, rounded down: 131072 becomes "128K Token".
    return QString::number(tokens / 1024) + QStringLiteral("K Token");
}

} // namespace talvane
