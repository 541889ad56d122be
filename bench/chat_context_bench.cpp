// Token estimate and history selection on large inputs.
#include "core/context_window.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QRandomGenerator>

using namespace talvane;

namespace {

QByteArray mixedText(qsizetype bytes)
{
    const QList<QByteArray> pieces{"The quick brown fox jumps over the lazy dog. ",
                                   "上下文窗口决定了模型一次能读多少内容。",
                                   "for (int i = 0; i < n; ++i) { sum += v[i]; }\n",
                                   "語言模型的回覆會逐段顯示。", "Emoji 😀🚀 and numbers 1234567890.\n"};
    QByteArray out;
    // The loop can overshoot by part of one piece; the spare 128 bytes hold that without a second
    // allocation.
    out.reserve(bytes + 128);
    // The fixed seed gives the same text on each call, so the shorter history messages below are
    // beginnings of the longer ones.
    QRandomGenerator rng(42);
    while (out.size() < bytes)
        out += pieces.at(rng.bounded(pieces.size()));
    out.truncate(bytes);
    // Do not end inside a UTF-8 sequence.
    while (!out.isEmpty() && (uchar(out.back()) & 0xC0) == 0x80)
        out.chop(1);
    // The loop above also strips the continuation bytes of a complete last character, so its lead
    // byte has to go too: E4 B8 8A loses 8A and B8 there and E4 here. The result can be up to four
    // bytes short of `bytes`.
    if (!out.isEmpty() && uchar(out.back()) >= 0xC0)
        out.chop(1);
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    const QByteArray bytes = mixedText(10 * 1024 * 1024);
    // Volatile, so that the compiler must keep the measured calls whose results go into it.
    volatile qsizetype sink = 0;
    const double decodeMs = bench::medianMs(9, [&] { sink = sink + QString::fromUtf8(bytes).size(); });
    const double estimateMs = bench::medianMs(
        9, [&] { sink = sink + ContextWindow::estimateTokens(QString::fromUtf8(bytes)); });
    // The estimate includes the same decoding as the baseline, so a ratio of 3 means that
    // estimating costs twice as much as decoding.
    bench::report("token_estimate", estimateMs, "ms", decodeMs);

    QList<ContextMessage> history;
    history.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        // Lengths cycle through 80, 120 and so on up to 320 bytes.
        const QByteArray slice = mixedText(80 + (i % 7) * 40);
        history.append({i % 2 == 0 ? QStringLiteral("user") : QStringLiteral("assistant"),
                        QString::fromUtf8(slice)});
    }
    const QList<int> extra(history.size(), 0);
    const double selectMs = bench::medianMs(51, [&] {
        sink = sink + ContextWindow::selectStart(history, extra, 4096, u"You are helpful.", 1048576);
    });
    bench::report("history_select", selectMs, "ms");
    return 0;
}
