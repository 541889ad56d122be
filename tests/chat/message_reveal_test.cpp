#include "chat/message_reveal.h"

#include "chat/chat_scroll_position.h"

#include "test_main.h"

#include <functional>

using namespace talvane;

namespace {

/// A list of `rows` rows 100 high in a 500-high viewport that, like a lazy
/// list, has built only the rows within one viewport of what is on screen.
class LazyList final : public ChatScrollPosition
{
public:
    explicit LazyList(int rows) : m_rows(rows) {}
    double offset() const override { return m_offset; }
    double maxOffset() const override { return std::max(0.0, m_rows * 100.0 - viewport); }
    void jumpTo(double offset) override
    {
        m_offset = offset;
        jumps.append(offset);
    }
    std::optional<QRectF> locate(qint64 id) const
    {
        const double top = double(id) * 100;
        if (id < 0 || id >= m_rows || top < m_offset - viewport || top > m_offset + 2 * viewport)
            return std::nullopt;
        return QRectF(0, top, 300, 100);
    }

    static constexpr double viewport = 500;
    QList<double> jumps;

private:
    int m_rows;
    double m_offset = 0;
};

} // namespace

class MessageRevealTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The reveal goes to the top first, pages down one viewport per frame until
    // the row is built, then places it at 0.2 of the viewport; it gives up at
    // the end of the list or after 40 frames.
    void pagesToTheMessage_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<double>("start");
        QTest::addColumn<qint64>("message");
        QTest::addColumn<QList<double>>("jumps");
        QTest::newRow("on-screen") << 100 << 0.0 << qint64(2) << QList<double>{120};
        QTest::newRow("from-the-end")
            << 100 << 9500.0 << qint64(30) << QList<double>{0, 500, 1000, 1500, 2000, 2920};
        QTest::newRow("missing-stops-at-end")
            << 20 << 0.0 << qint64(500) << QList<double>{500, 1000, 1500};
        QTest::newRow("gives-up-after-40") << 100000 << 0.0 << qint64(99999) << [] {
            QList<double> pages;
            for (int i = 1; i <= 40; ++i)
                pages.append(i * 500.0);
            return pages;
        }();
    }
    void pagesToTheMessage()
    {
        QFETCH(int, rows);
        QFETCH(double, start);
        QFETCH(qint64, message);
        QFETCH(QList<double>, jumps);
        LazyList list(rows);
        list.jumpTo(start);
        list.jumps.clear();
        QList<std::function<void()>> frames;
        MessageReveal reveal(
            list, [&](qint64 id) { return list.locate(id); }, [] { return LazyList::viewport; },
            [&](QObject *, std::function<void()> callback) { frames.append(std::move(callback)); });
        reveal.reveal(
            message, [] { return true; }, [] {});
        while (!frames.isEmpty())
            frames.takeFirst()();
        QCOMPARE(list.jumps, jumps);
        QVERIFY(reveal.frames() <= MessageReveal::maxFrames);
    }

    // The highlight ends 2 s after the row was placed, unless the chat moved on.
    void highlightEnds_data()
    {
        QTest::addColumn<bool>("stillWanted");
        QTest::newRow("ends") << true;
        QTest::newRow("chat-changed") << false;
    }
    void highlightEnds()
    {
        QFETCH(bool, stillWanted);
        LazyList list(10);
        MessageReveal reveal(
            list, [&](qint64 id) { return list.locate(id); }, [] { return LazyList::viewport; },
            [](QObject *, std::function<void()> callback) { callback(); });
        bool wanted = true;
        int ended = 0;
        reveal.reveal(
            1, [&] { return wanted; }, [&] { ++ended; });
        wanted = stillWanted;
        QTest::qWait(MessageReveal::highlightMs + 200);
        QCOMPARE(ended, stillWanted ? 1 : 0);
    }
};

TALVANE_TEST_GUILESS_MAIN(MessageRevealTest)
#include "message_reveal_test.moc"
