// A large real-world-shaped HTML page reduced to the agent's readable text.
#include "agent/agent_web_reader.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QRandomGenerator>

using namespace talvane;

namespace {

// An article page as sites serve them: a head with styles and scripts, a
// header and navigation, an article of sections with paragraphs, inline
// links and formatting, lists, tables, figures and inline scripts, a form,
// and a footer; text in English and Chinese.
QByteArray articlePage(qsizetype bytes)
{
    QRandomGenerator rng(7);
    const QList<QByteArray> sentences{
        "The committee published its findings on <a href=\"https://example.org/report?id=42\">the "
        "report page</a>. ",
        "Measurements were taken <em>every hour</em> over <strong>three weeks</strong>. ",
        "研究人员在三周内每小时记录一次数据，并与往年进行了比较。",
        "According to the &quot;annual review&quot;, costs fell by 12&nbsp;% &mdash; a record. ",
        "<span class=\"ref\">[<a href=\"#cite-3\">3</a>]</span> ",
        "這份報告的附錄列出了全部測量方法與原始資料。"};
    QByteArray page =
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Findings</title>"
        "<style>body{font:16px/1.5 sans-serif}.nav a{color:#06c}</style>"
        "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}"
        "</script></head><body><header class=\"site\"><div class=\"logo\">News</div>"
        "<nav class=\"nav\"><ul><li><a href=\"/\">Home</a></li><li><a href=\"/world\">World</a>"
        "</li><li><a href=\"/science\">Science</a></li></ul></nav></header><main><article>";
    int section = 0;
    while (page.size() < bytes) {
        ++section;
        page += "<section id=\"s" + QByteArray::number(section) + "\"><h2>Section "
                + QByteArray::number(section) + "</h2>";
        for (int p = 0; p < 6; ++p) {
            page += "<p>";
            for (int s = 0; s < 5; ++s)
                page += sentences.at(rng.bounded(sentences.size()));
            page += "</p>\n";
        }
        page += "<ul>";
        for (int i = 0; i < 5; ++i)
            page += "<li>Item " + QByteArray::number(i) + " with <code>value_" + QByteArray::number(i)
                    + "</code></li>";
        page += "</ul><table class=\"data\"><thead><tr><th>Year</th><th>Value</th></tr></thead><tbody>";
        for (int r = 0; r < 6; ++r)
            page += "<tr><td>" + QByteArray::number(2000 + r) + "</td><td>"
                    + QByteArray::number(rng.bounded(1000)) + "</td></tr>";
        page += "</tbody></table><figure><img src=\"/img/" + QByteArray::number(section)
                + ".jpg\" alt=\"Chart\"><figcaption>Figure " + QByteArray::number(section)
                + "</figcaption></figure><script>gtag('event','section'," + QByteArray::number(section)
                + ");</script><div class=\"ad\"><iframe "
                  "src=\"https://ads.example/\"></iframe></div></section>\n";
    }
    page +=
        "</article><form action=\"/subscribe\"><input name=\"email\"><button>Subscribe</button></form>"
        "</main><footer><p>&copy; 2025 News</p></footer></body></html>";
    return page;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QByteArray page = articlePage(5 * 1024 * 1024);
    // What the page reader takes: the text up to its cap, and one code point
    // more to tell whether it was cut.
    const qsizetype cap = AgentWebReader::maxTextCodePoints + 1;
    qsizetype length = 0;
    const double ms = bench::medianMs(7, [&] { length = extractAgentWebText(page, cap).size(); });
    if (length < cap)
        return 1;
    bench::report("page_text", ms, "ms");
    // The whole page's text, for comparison.
    const double fullMs = bench::medianMs(3, [&] { length = extractAgentWebText(page).size(); });
    if (length < 100'000)
        return 1;
    bench::report("page_text_full", fullMs, "ms");
    return 0;
}
