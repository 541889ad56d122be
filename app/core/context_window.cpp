#include "core/context_window.h"

#include <algorithm>

namespace talvane {

int ContextWindow::estimateTokens(QStringView text)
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
