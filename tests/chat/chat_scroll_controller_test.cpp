#include "chat/chat_scroll_controller.h"

#include "chat/chat_scroll_position.h"

#include "test_main.h"

#include <QSignalSpy>

#include <functional>

using namespace talvane;

namespace {

using Notification = ChatScrollController::Notification;
using Kind = Notification::Kind;

/// A list whose content grows by `growth` pixels each time it is laid out.
class FakePosition final : public ChatScrollPosition
{
public:
    double value = 0;
    double max = 0;
    int jumps = 0;
    [[nodiscard]] double offset() const override { return value; }
    [[nodiscard]] double maxOffset() const override { return max; }
    void jumpTo(double offset) override
    {
        value = offset;
        ++jumps;
    }
};

/// Frames run when the test says so.
struct Frames
{
    QList<std::function<void()>> pending;
    ChatScrollController::FrameScheduler scheduler()
    {
        return
            [this](QObject *, std::function<void()> callback) { pending.append(std::move(callback)); };
    }
    /// Runs one frame; `beforeFrame` runs first (layout growing the list).
    void run(const std::function<void()> &beforeFrame = {})
    {
        if (beforeFrame)
            beforeFrame();
        const auto callbacks = std::exchange(pending, {});
        for (const auto &callback : callbacks)
            callback();
    }
};

} // namespace

class ChatScrollControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Following, the list reaches its end over at most five frames, even while it grows.
    void followsGrowingContent()
    {
        Frames frames;
        FakePosition position;
        ChatScrollController controller(nullptr, frames.scheduler());
        controller.attach(&position);
        position.max = 1000;
        controller.scrollToLatest();
        controller.scrollToLatest(); // pieces faster than frames share one pass
        QCOMPARE(frames.pending.size(), 1);
        for (int i = 0; i < 10; ++i)
            frames.run([&] { position.max += 100; });
        QCOMPARE(position.jumps, 5);
        QCOMPARE(position.value, 1500.0);
        // Content that does not grow is settled after one more check.
        position.jumps = 0;
        controller.scrollToLatest();
        frames.run();
        frames.run();
        QCOMPARE(position.jumps, 1);
        QVERIFY(frames.pending.isEmpty());
    }

    // A user scroll away stops following; the jump button shows past 160 px and brings the list back.
    void userScrollStopsFollowing()
    {
        Frames frames;
        FakePosition position;
        ChatScrollController controller(nullptr, frames.scheduler());
        QSignalSpy button(&controller, &ChatScrollController::jumpButtonVisibleChanged);
        controller.attach(&position);
        position.max = 2000;
        position.value = 2000;
        controller.onScrollNotification({Kind::start, true, 0});
        position.value = 1700;
        controller.positionChanged();
        QVERIFY(controller.jumpButtonVisible());
        controller.onScrollNotification({Kind::end, true, 0});
        QVERIFY(!controller.following());
        // Streaming goes on: the list stays where the user left it.
        position.max = 2400;
        controller.scrollToLatest();
        frames.run();
        QCOMPARE(position.value, 1700.0);
        QVERIFY(controller.jumpButtonVisible());
        // The jump button: back to the end and following again.
        controller.scrollToLatest(true);
        QVERIFY(!controller.jumpButtonVisible());
        frames.run();
        QCOMPARE(position.value, 2400.0);
        QVERIFY(controller.following());
        QCOMPARE(button.count(), 2);
    }

    // A user scroll that ends within 20 px of the end resumes following; further away it does not.
    void resumeDistance_data()
    {
        QTest::addColumn<double>("above");
        QTest::addColumn<bool>("follows");
        QTest::newRow("15 px") << 15.0 << true;
        QTest::newRow("20 px") << 20.0 << true;
        QTest::newRow("25 px") << 25.0 << false;
    }
    void resumeDistance()
    {
        QFETCH(double, above);
        QFETCH(bool, follows);
        Frames frames;
        FakePosition position;
        ChatScrollController controller(nullptr, frames.scheduler());
        controller.attach(&position);
        position.max = 1000;
        controller.onScrollNotification({Kind::update, true, 0});
        position.value = 1000 - above;
        controller.onScrollNotification({Kind::end, true, 0});
        QCOMPARE(controller.following(), follows);
        frames.run();
        QCOMPARE(position.value, follows ? 1000.0 : 1000 - above);
    }

    // Nested scrolling areas, code scrolls and a disposed controller move nothing.
    void ignoredScrolls()
    {
        Frames frames;
        FakePosition position;
        ChatScrollController controller(nullptr, frames.scheduler());
        controller.attach(&position);
        position.max = 1000;
        controller.onScrollNotification({Kind::start, true, 1});
        controller.onScrollNotification({Kind::update, false, 0});
        QVERIFY(controller.following());
        controller.scrollToLatest();
        controller.dispose();
        frames.run();
        QCOMPARE(position.jumps, 0);
        controller.stopFollowing();
        QVERIFY(!controller.following());
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatScrollControllerTest)
#include "chat_scroll_controller_test.moc"
