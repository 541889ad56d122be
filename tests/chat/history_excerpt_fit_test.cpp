#include "chat/history_excerpt_fit.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Every UTF-16 unit is one unit wide.
qreal countUnits(QStringView text)
{
    return qreal(text.size());
}

} // namespace

class HistoryExcerptFitTest : public QObject
{
    Q_OBJECT

private slots:
    void fit_data()
    {
        QTest::addColumn<QString>("excerpt");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("shown");
        const QString context = u"…"_s + QString(35, u'a');
        QTest::newRow("fits") << u"abc match"_s << u"match"_s << 20 << u"abc match"_s;
        QTest::newRow("match in sight")
            << u"ab match and more text"_s << u"match"_s << 12 << u"ab match and more text"_s;
        // The match would fall behind the cut: the lead-in gives way, the
        // match and as much context as fits stay.
        QTest::newRow("match beyond the cut")
            << context + u"MATCH then the rest"_s << u"match"_s << 12 << u"…aaaaaMATCH then the rest"_s;
        QTest::newRow("match wider than the line")
            << context + u"MATCH then"_s << u"match"_s << 4 << u"…MATCH then"_s;
        QTest::newRow("query white space collapsed")
            << context + u"two words"_s << u"two   words"_s << 14 << u"…aaatwo words"_s;
        QTest::newRow("no space after the ellipsis")
            << u"…aaaaaaaaaa bb MATCH tail text"_s << u"match"_s << 11 << u"…bb MATCH tail text"_s;
        QTest::newRow("no match") << context + u"bbb"_s << u"zz"_s << 12 << context + u"bbb"_s;
        QTest::newRow("surrogate pair not split")
            << u"…"_s + QString(20, u'a') + u"😀bbbbMATCH"_s << u"match"_s << 12 << u"…bbbbMATCH"_s;
    }
    // A narrow list shows a hit's match instead of cutting it away.
    void fit()
    {
        QFETCH(QString, excerpt);
        QFETCH(QString, query);
        QFETCH(int, width);
        QFETCH(QString, shown);
        QCOMPARE(fitHistoryExcerpt(excerpt, query, width, countUnits), shown);
    }
};

TALVANE_TEST_GUILESS_MAIN(HistoryExcerptFitTest)
#include "history_excerpt_fit_test.moc"
