/*
 * Drives the overlays of a window (modal pop-ups, alerts, pop-up menus, notices), the page
 * navigator and the keyboard handling of buttons through real widgets and simulated input. A
 * pop-up is awaited as a coroutine, so a test starts the call, lets it suspend with the pop-up
 * open, clicks or types, and then waits for the stored result. The host window belongs to the test
 * object and is torn down after each test, which also ends an alert left open. Placement rules are
 * checked separately as pure functions on sizes and rectangles, with rows whose numbers can be
 * worked out by hand.
 */
#include "await_task.h"
#include "test_main.h"
#include "ui/app_alert.h"
#include "ui/app_modal_popup.h"
#include "ui/app_navigator.h"
#include "ui/app_notice.h"
#include "ui/button_keys.h"
#include "ui/desktop_detail_frame.h"
#include "ui/desktop_popup_menu.h"
#include "ui/ios_label.h"
#include "ui/ios_primary_button.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// A field that uses Escape itself, as one with an open completion list does.
class EscapeField final : public QLineEdit
{
protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            // Accepting the event marks the key as used, so Qt does not offer it to the parent
            // widgets, where Escape would act on the page.
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// Runs `task` until it suspends, then hands it to the caller to finish later.
template<typename T>
struct Running
{
    // Empty until the awaited call has returned. It is set before `done`, so a test that has seen
    // `done` may read it.
    std::optional<T> result;
    bool done = false;
    // The wrapping coroutine that fills in the two fields above.
    QCoro::Task<> task;
};

template<typename T>
std::unique_ptr<Running<T>> start(QCoro::Task<T> task)
{
    // The state lives on the heap so that its address stays the same when the caller moves the
    // pointer. The coroutine writes through that address, so the object has to stay alive until
    // `done` is set.
    auto running = std::make_unique<Running<T>>();
    // State and task are parameters, not captures. Parameters are kept in the coroutine's frame,
    // while captures would sit in the temporary lambda, which is gone as soon as this statement
    // ends and before the coroutine resumes.
    running->task = [](Running<T> *state, QCoro::Task<T> inner) -> QCoro::Task<> {
        state->result = co_await std::move(inner);
        state->done = true;
    }(running.get(), std::move(task));
    return running;
}

// Content whose wish for space is known exactly, so the geometry a pop-up gives it can be compared
// with fixed numbers.
class FixedContent final : public QWidget
{
public:
    explicit FixedContent(QSize hint) : m_hint(hint) {}
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

} // namespace

class OverlaysTest : public QObject
{
    Q_OBJECT

private:
    // Held by the test object and not by the test function, so cleanup() can destroy it even when
    // a failed check has returned early.
    std::unique_ptr<QWidget> m_window;
    // Used by tests that leave their alert unanswered. A local variable would be freed at the end
    // of the test, while the alert is still open and its coroutine still has to write the result.
    std::unique_ptr<Running<QVariant>> m_alert;

    // The returned pointer stays owned by m_window and is valid until the next call or cleanup().
    QWidget *window(QSize size)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(size);
        m_window->show();
        // QTest's check macros leave with a bare return, which does not fit a function returning a
        // pointer, so a window that does not appear ends the run.
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            qFatal("window not exposed");
        return m_window.get();
    }

private Q_SLOTS:
    // Closing the window ends a pending alert; its result lands in m_alert on a later turn of the loop.
    void cleanup()
    {
        m_window.reset();
        if (m_alert)
            QTRY_VERIFY(m_alert->done);
        // Freed last, and just after the wait above has succeeded, because the coroutine writes
        // into this object.
        m_alert.reset();
    }

    // The modal content is at most 560 wide and the window's height minus 48 high, centred.
    void modalPlacement_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("placed");
        // Content that fits keeps its size and is centred: (1000 - 300) / 2 = 350 and (700 - 200)
        // / 2 = 250.
        QTest::newRow("small content")
            << QSize(1000, 700) << QSize(300, 200) << QRect(350, 250, 300, 200);
        // The width is cut from 900 to 560, so the left edge is (1000 - 560) / 2 = 220.
        QTest::newRow("wide content")
            << QSize(1000, 700) << QSize(900, 200) << QRect(220, 250, 560, 200);
        // The height is cut to 600 - 48 = 552, which leaves 24 above and below.
        QTest::newRow("tall content, 600 high")
            << QSize(800, 600) << QSize(400, 900) << QRect(200, 24, 400, 552);
        // The width has no margin of its own: in a window 400 wide the content takes the full 400
        // and starts at 0.
        QTest::newRow("narrow window") << QSize(400, 600) << QSize(560, 100) << QRect(0, 250, 400, 100);
    }
    void modalPlacement()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, wanted);
        QFETCH(QRect, placed);
        QCOMPARE(AppModalPopup::placement(available, wanted), placed);
    }

    // A modal closes with its content's value; a press on the barrier or Escape gives none.
    void modalResult()
    {
        QWidget *host = window(QSize(800, 600));
        auto *content = new FixedContent(QSize(900, 900));
        auto running = start(showAppModalPopup(host, content));
        // No event loop has run yet: the pop-up is open as soon as start() returns, so the lines
        // below can look it up directly.
        QVERIFY(ModalOverlay::isOpen(host));
        auto *overlay = ModalOverlay::of(content);
        QVERIFY(overlay);
        QCOMPARE(overlay->geometry(), host->rect());
        // The content asks for 900 by 900 and gets 560 by 552: left (800 - 560) / 2 = 120, top 24.
        QCOMPARE(content->geometry(), QRect(120, 24, 560, 552));
        closeAppModalPopup(content, u"chosen"_s);
        QTRY_VERIFY(running->done);
        QCOMPARE(*running->result, QVariant(u"chosen"_s));
        // The overlay may outlast the result by some turns of the event loop, so its end is waited
        // for before the next pop-up opens.
        QTRY_VERIFY(!ModalOverlay::isOpen(host));

        auto barrier = start(showAppModalPopup(host, new FixedContent(QSize(100, 100))));
        // The 100 by 100 content sits at (350, 250), so a press at (5, 5) of the overlay lands on
        // the barrier.
        QTest::mouseClick(ModalOverlay::of(host->findChildren<FixedContent *>().last()), Qt::LeftButton,
                          {}, QPoint(5, 5));
        QTRY_VERIFY(barrier->done);
        // An invalid QVariant stands for "closed without a value", which keeps it apart from a
        // chosen value such as 0 or false.
        QVERIFY(!barrier->result->isValid());

        auto *field = new QLineEdit;
        auto escape = start(showAppModalPopup(host, field));
        // The pop-up has moved the focus into its content. The line edit does not use Escape
        // itself, so the key travels up to the overlay.
        QCOMPARE(QApplication::focusWidget(), field);
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(escape->done);
        QVERIFY(!escape->result->isValid());
    }

    // The barrier is black at alpha 0x8A and carries a dismiss label.
    void modalBarrier()
    {
        QWidget *host = window(QSize(400, 300));
        // Taken before the pop-up opens, as the reference for the blend. The content will cover
        // (150, 100) to (250, 200), so pixel (1, 1) shows the barrier alone.
        const QColor underneath = host->grab().toImage().pixelColor(1, 1);
        auto *content = new FixedContent(QSize(100, 100));
        auto running = start(showAppModalPopup(host, content));
        const QColor pixel = host->grab().toImage().pixelColor(1, 1);
        // 0x8A is 138 of 255, about 0.54. Black on top adds nothing, so a channel keeps the other
        // 0.46: 240 becomes about 110. The tolerance of 2 below absorbs rounding.
        const double a = QColor::fromRgba(0x8A000000).alphaF();
        for (const auto &[shown, below] :
             {std::pair{pixel.red(), underneath.red()}, std::pair{pixel.green(), underneath.green()},
              std::pair{pixel.blue(), underneath.blue()}})
            QVERIFY(qAbs(shown - below * (1 - a)) <= 2);
        QVERIFY(!ModalOverlay::of(content)->accessibleName().isEmpty());
        closeAppModalPopup(content);
        QTRY_VERIFY(running->done);
    }

    // Tab stays inside the pop-up.
    void modalFocusTrap()
    {
        QWidget *host = window(QSize(600, 400));
        // A focusable field outside the pop-up, which would be a possible next stop for Tab if the
        // focus were not held inside.
        auto *below = new QLineEdit(host);
        below->show();
        auto *content = new QWidget;
        auto *first = new QLineEdit(content);
        auto *second = new QPushButton(u"b"_s, content);
        second->move(0, 40);
        content->resize(200, 80);
        auto running = start(showAppModalPopup(host, content));
        QCOMPARE(QApplication::focusWidget(), first);
        QTest::keyClick(first, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), second);
        // Tab on the last field of the content wraps round to its first instead of moving on to
        // the host's field.
        QTest::keyClick(second, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), first);
        closeAppModalPopup(content);
        QTRY_VERIFY(running->done);
    }

    // An alert closes with the chosen action; the default offers "i18n.ok".
    void alert()
    {
        QWidget *host = window(QSize(800, 600));
        auto ok = start(showAppAlert(host, u"Title"_s, u"Message"_s));
        const auto alerts = host->findChildren<IosAlert *>();
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.first()->buttons().size(), 1);
        QTest::mouseClick(alerts.first()->buttons().first(), Qt::LeftButton);
        QTRY_VERIFY(ok->done);
        // The default button answers true, which differs from the invalid value of a dismissed
        // pop-up.
        QCOMPARE(*ok->result, QVariant(true));

        auto choice = start(showAppAlert(host, u"Delete?"_s, QString(),
                                         {{u"i18n.cancel"_s, 0}, {u"i18n.delete"_s, 1, true}}));
        // The answered alert can still be a child of the window for a moment, so the test waits
        // until one is left before taking the first.
        QTRY_COMPARE(host->findChildren<IosAlert *>().size(), 1);
        IosAlert *alert = host->findChildren<IosAlert *>().first();
        // Equal tops mean that two buttons stand side by side and are not stacked.
        QVERIFY(alert->buttons().at(0)->y() == alert->buttons().at(1)->y());
        QTest::mouseClick(alert->buttons().at(1), Qt::LeftButton);
        QTRY_VERIFY(choice->done);
        QCOMPARE(*choice->result, QVariant(1));
    }

    // Return and Enter choose the focused button of an alert: the first when it opens.
    void alertKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("return on the first") << int(Qt::Key_Return) << 0 << QVariant(0);
        QTest::newRow("keypad enter on the first") << int(Qt::Key_Enter) << 0 << QVariant(0);
        // One Tab moves from the button with value 0 to the one with value 1, so the result shows
        // which button had the focus.
        QTest::newRow("return after a tab") << int(Qt::Key_Return) << 1 << QVariant(1);
    }
    void alertKeyboard()
    {
        QFETCH(int, key);
        QFETCH(int, tabs);
        QFETCH(QVariant, value);
        QWidget *host = window(QSize(800, 600));
        auto choice = start(showAppAlert(host, u"Delete?"_s, QString(),
                                         {{u"i18n.cancel"_s, 0}, {u"i18n.delete"_s, 1, true}}));
        QTRY_COMPARE(host->findChildren<IosAlert *>().size(), 1);
        for (int i = 0; i < tabs; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Qt reports the Enter key of the number pad with the keypad modifier, so the simulated
        // press carries it too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QTRY_VERIFY(choice->done);
        QCOMPARE(*choice->result, value);
    }

    // Wrapped texts of an alert and of a notice are laid out with the height of all their lines.
    void wrappedTextsShowAllLines_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("alert title") << u"alert title"_s;
        QTest::newRow("alert message") << u"alert message"_s;
        QTest::newRow("notice") << u"notice"_s;
    }
    void wrappedTextsShowAllLines()
    {
        QFETCH(QString, kind);
        const QString longText =
            u"A text long enough to need several lines wherever it is shown, so that "
            u"every one of its lines must get its own height in the layout."_s;
        QWidget *host = window(QSize(800, 600));
        QWidget *box = nullptr;
        if (kind == u"notice") {
            box = showAppNotice(host, longText);
        } else {
            const bool title = kind == u"alert title";
            // The alert is not answered in this test. Its state goes into m_alert so that it
            // outlives the function and cleanup() can close the window first.
            m_alert = start(
                showAppAlert(host, title ? longText : u"Title"_s, title ? u"Message"_s : longText));
            QTRY_COMPARE(host->findChildren<IosAlert *>().size(), 1);
            box = host->findChildren<IosAlert *>().first();
        }
        // Layout requests are posted events, so they have to be handled before any height is read.
        QCoreApplication::processEvents();
        IosLabel *label = nullptr;
        for (IosLabel *candidate : box->findChildren<IosLabel *>()) {
            if (candidate->text() == longText)
                label = candidate;
        }
        QVERIFY(label);
        const QFontMetricsF metrics(label->textStyle().font(label->font()));
        // Wrapping is bound to the label's real width, while the height of 100000 is just large
        // enough not to limit the text.
        const qreal textHeight =
            metrics.boundingRect(QRectF(0, 0, label->width(), 100000), Qt::TextWordWrap, longText)
                .height();
        // The bounding rectangle steps by the line spacing; the label by the font's height.
        const int lines = qRound(textHeight / metrics.lineSpacing());
        // Guards the test itself: with a text that fits on one line the height check below would
        // prove nothing about wrapping.
        QVERIFY(lines >= 2);
        // Rounding down allows for a label height in whole pixels: three lines of 17.5 need 52.5,
        // and 52 is accepted.
        QVERIFY2(label->height() >= qFloor(lines * metrics.height()),
                 qPrintable(u"%1 lines in %2 pixels"_s.arg(lines).arg(label->height())));
        QVERIFY(label->geometry().bottom() < box->height());
    }

    // A text of thousands of characters without a space (a pasted name) stops after a few lines,
    // so that the alert and its buttons fit in the window.
    void hugeTextsStayInTheWindow_data()
    {
        QTest::addColumn<bool>("inTitle");
        QTest::newRow("title") << true;
        QTest::newRow("message") << false;
    }
    void hugeTextsStayInTheWindow()
    {
        QFETCH(bool, inTitle);
        // Without a space there is no word boundary to wrap at, so the text has to be broken
        // inside the word and then cut off.
        const QString huge = QString(5000, u'N');
        QWidget *host = window(QSize(700, 500));
        m_alert = start(showAppAlert(host, inTitle ? huge : u"Title"_s, inTitle ? u"Message"_s : huge,
                                     {{u"i18n.cancel"_s, 0}, {u"i18n.delete"_s, 1, true}}));
        QTRY_COMPARE(host->findChildren<IosAlert *>().size(), 1);
        IosAlert *box = host->findChildren<IosAlert *>().first();
        QCoreApplication::processEvents();
        // Title and message have separate limits, taken from the alert's own constants so that the
        // test follows a change to them.
        const int cap = inTitle ? IosAlert::maxTitleLines : IosAlert::maxMessageLines;
        for (IosLabel *label : box->findChildren<IosLabel *>()) {
            if (label->text() != huge)
                continue;
            const QFontMetricsF metrics(label->textStyle().font(label->font()));
            // A line is as high as the font or as the style's size times its line height,
            // whichever is more. With a font height of 19, a size of 16 and a factor of 1.3, a
            // line takes 20.8, so a cap of 3 lines allows 63 pixels.
            QVERIFY(label->height()
                    <= qCeil(cap
                             * std::max(metrics.height(),
                                        label->textStyle().size * label->textStyle().lineHeight)));
        }
        // The alert's rectangle is moved into the window's coordinates first, since its own
        // geometry is relative to its parent.
        const QRect shown(box->mapTo(host, QPoint()), box->size());
        QVERIFY2(host->rect().contains(shown), qPrintable(u"%1 px high"_s.arg(box->height())));
        // The buttons are checked separately because a child can lie outside its parent's
        // rectangle, where it would be clipped and out of reach.
        for (QWidget *button : box->buttons())
            QVERIFY(host->rect().contains(QRect(button->mapTo(host, QPoint()), button->size())));
    }

    // Menu geometry: under the anchor, right-aligned, flipped above near the bottom, clamped to the edges.
    void menuGeometry_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QRect>("menu");
        // The right edges line up: 900 + 32 - 224 = 708. The top is 6 below the anchor, 20 + 32 +
        // 6 = 58, and the height is 3 * 40 for the entries plus 8.
        QTest::newRow("below") << QSize(1000, 700) << QRect(900, 20, 32, 32) << 3
                               << QRect(708, 58, 224, 128);
        // Below the anchor the menu would run from 688 to 816, past the window's 700. Above it the
        // top is 650 - 6 - 128 = 516.
        QTest::newRow("flipped above")
            << QSize(1000, 700) << QRect(900, 650, 32, 32) << 3 << QRect(708, 516, 224, 128);
        // Right-aligned, the menu would start at 100 - 224 = -124, so it is held at the margin of
        // 8.
        QTest::newRow("left edge") << QSize(1000, 700) << QRect(68, 20, 32, 32) << 3
                                   << QRect(8, 58, 224, 128);
        // The width shrinks to 200 - 2 * 8 = 184 so that both margins remain.
        QTest::newRow("narrow window")
            << QSize(200, 700) << QRect(150, 20, 32, 32) << 3 << QRect(8, 58, 184, 128);
        // Twenty entries want 808, more than the window has. The height is cut to 500 - 2 * 8 =
        // 484 and the top moves up to 8, over the anchor.
        QTest::newRow("twenty entries")
            << QSize(1000, 500) << QRect(900, 20, 32, 32) << 20 << QRect(708, 8, 224, 484);
        // Without entries just the 8 of padding is left, and the position is worked out as usual.
        QTest::newRow("no entries") << QSize(1000, 700) << QRect(900, 20, 32, 32) << 0
                                    << QRect(708, 58, 224, 8);
    }
    void menuGeometry()
    {
        QFETCH(QSize, window);
        QFETCH(QRect, anchor);
        QFETCH(int, entries);
        QFETCH(QRect, menu);
        QCOMPARE(DesktopPopupMenu::geometry(window, anchor, entries), menu);
    }

    // Clicking an entry gives its value; Escape and a press beside the menu give none.
    void menuChoice()
    {
        QWidget *host = window(QSize(1000, 700));
        auto *anchor = new QPushButton(u"…"_s, host);
        anchor->setGeometry(900, 20, 32, 32);
        anchor->show();
        const QList<DesktopPopupEntry<QString>> entries{
            {u"rename"_s, u"Rename"_s, QIcon(), false},
            {u"pin"_s, u"Pin"_s, QIcon(), false},
            {u"delete"_s, u"Delete"_s, QIcon(), true},
        };
        auto chosen = start(showDesktopPopupMenu<QString>(anchor, entries));
        auto *menu = host->findChild<DesktopPopupMenu *>();
        QVERIFY(menu);
        // The same numbers as the "below" row of menuGeometry, so the shown menu really uses that
        // calculation.
        QCOMPARE(menu->panel()->geometry(), QRect(708, 58, 224, 128));
        QCOMPARE(menu->panel()->objectName(), u"desktop-popup-menu"_s);
        // The focus starts on the panel and not on an entry, which is why the first Down in the
        // keyboard tests reaches the first entry.
        QCOMPARE(QApplication::focusWidget(), menu->panel());
        const auto items = menu->panel()->findChildren<QAbstractButton *>();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0)->height(), 40);
        QTest::mouseClick(items.at(1), Qt::LeftButton);
        QTRY_VERIFY(chosen->done);
        QCOMPARE(*chosen->result, std::optional<QString>(u"pin"_s));

        auto escaped = start(showDesktopPopupMenu<QString>(anchor, entries));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(escaped->done);
        // An empty optional means that nothing was chosen, so an entry's value may itself be an
        // empty string or 0.
        QCOMPARE(*escaped->result, std::nullopt);

        auto beside = start(showDesktopPopupMenu<QString>(anchor, entries));
        // The menu widget reaches beyond its panel. The panel covers x from 708 and y from 58 to
        // 185, so (100, 400) is a press beside it.
        QTest::mouseClick(host->findChild<DesktopPopupMenu *>(), Qt::LeftButton, {}, QPoint(100, 400));
        QTRY_VERIFY(beside->done);
        QCOMPARE(*beside->result, std::nullopt);
        QTRY_VERIFY(!ModalOverlay::isOpen(host));
    }

    // Up and Down move through the entries (wrapping), Return chooses.
    void menuKeyboard()
    {
        QWidget *host = window(QSize(1000, 700));
        auto *anchor = new QPushButton(u"…"_s, host);
        anchor->setGeometry(900, 20, 32, 32);
        const QList<DesktopPopupEntry<int>> entries{{1, u"One"_s}, {2, u"Two"_s}, {3, u"Three"_s}};
        auto chosen = start(showDesktopPopupMenu<int>(anchor, entries));
        // The five keys go One, Two, One, then wrap up to Three, then Two, so Return gives 2.
        // Without wrapping the result would be 1.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(chosen->done);
        QCOMPARE(*chosen->result, std::optional<int>(2));
    }

    // Twenty entries in a 500-high window: the panel is 484 high and scrolls.
    void menuScrolls()
    {
        QWidget *host = window(QSize(1000, 500));
        auto *anchor = new QPushButton(u"…"_s, host);
        anchor->setGeometry(900, 20, 32, 32);
        QList<DesktopPopupEntry<int>> entries;
        for (int i = 0; i < 20; ++i)
            entries.append({i, u"Entry %1"_s.arg(i)});
        auto chosen = start(showDesktopPopupMenu<int>(anchor, entries));
        auto *menu = host->findChild<DesktopPopupMenu *>();
        QCOMPARE(menu->panel()->height(), 484);
        auto *scroll = menu->panel()->findChild<QScrollArea *>();
        // The scroll range is known only once the entries have been laid out, so it is waited for.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        // The first Down goes from the panel to entry 0, so nineteen of them end on entry 18, the
        // value expected below.
        for (int i = 0; i < 19; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        // The view has followed the focused entry, which would otherwise be out of sight below the
        // panel's edge.
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(chosen->done);
        QCOMPARE(*chosen->result, std::optional<int>(18));
    }

    // A pushed page comes back with the value it is popped with; the root cannot be popped.
    void navigator()
    {
        QWidget *host = window(QSize(1400, 700));
        auto *root = new QWidget;
        auto *navigator = new AppNavigator(root, host);
        navigator->resize(host->size());
        navigator->show();
        QVERIFY(!navigator->canPop());
        auto *page = new QWidget;
        auto pushed = start(navigator->push(appPageRoute(page)));
        QVERIFY(navigator->canPop());
        QCOMPARE(AppNavigator::of(page), navigator);
        // The route puts the page into a detail frame, which limits it to 920 in a window 1400
        // wide. The navigator's current widget is therefore the frame, and the page is its
        // content.
        QCOMPARE(page->geometry().width(), 920);
        QCOMPARE(qobject_cast<DesktopDetailFrame *>(navigator->currentWidget())->content(), page);
        // The page finds its navigator through its parents and needs no pointer to it.
        AppNavigator::of(page)->pop(42);
        QTRY_VERIFY(pushed->done);
        QCOMPARE(*pushed->result, QVariant(42));
        QCOMPARE(navigator->currentWidget(), root);
        // On the root a pop is ignored, and its value goes nowhere.
        navigator->pop(1);
        QCOMPARE(navigator->currentWidget(), root);

        auto abandoned = start(navigator->push(new QWidget));
        // Destroying the navigator with a page still pushed must end the wait with an invalid
        // value, or the caller would stay suspended.
        delete navigator;
        QTRY_VERIFY(abandoned->done);
        QVERIFY(!abandoned->result->isValid());
    }

    // Escape on a pushed page presses its back button, from a field on the page too; a page
    // without one, the root page and a field that uses Escape itself keep the page.
    void navigatorEscape()
    {
        QWidget *host = window(QSize(1400, 700));
        auto *navigator = new AppNavigator(new QLineEdit, host);
        navigator->resize(host->size());
        navigator->show();
        // Widgets get the keyboard focus just in an active window, so the setFocus() calls below
        // depend on this wait.
        host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host));
        QTest::keyClick(navigator->currentWidget(), Qt::Key_Escape);
        QVERIFY(!navigator->canPop());

        // A page without a back button: Escape finds nothing to press, and the push stays pending.
        auto *bare = new QLineEdit;
        auto bareResult = start(navigator->push(appPageRoute(bare)));
        bare->setFocus();
        QTest::keyClick(bare, Qt::Key_Escape);
        QVERIFY(!bareResult->done);

        auto *page = new QWidget;
        auto *back = new QPushButton(page);
        back->setObjectName(u"back"_s);
        int backs = 0;
        connect(back, &QPushButton::clicked, page, [&backs, page] {
            // The page closes itself with 7 from its button. The result 7 at the end thus shows
            // that Escape went through the click and did not pop the page directly.
            ++backs;
            closePageRoute(page, 7);
        });
        auto *field = new QLineEdit(page);
        auto *completing = new EscapeField;
        completing->setParent(page);
        auto pushed = start(navigator->push(appPageRoute(page)));
        completing->setFocus();
        // The field accepts the key, so neither the page nor its back button hears of it.
        QTest::keyClick(completing, Qt::Key_Escape);
        QCOMPARE(backs, 0);
        field->setFocus();
        // Escape with Shift is a different key press and must not go back.
        QTest::keyClick(field, Qt::Key_Escape, Qt::ShiftModifier);
        QCOMPARE(backs, 0);
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(backs, 1);
        QTRY_VERIFY(pushed->done);
        QCOMPARE(*pushed->result, QVariant(7));
        // The bare page is on top again after the pop and still ignores Escape.
        QTest::keyClick(bare, Qt::Key_Escape);
        QVERIFY(!bareResult->done);
        // Popped by hand so that the pending task finishes before bareResult goes out of scope.
        navigator->pop();
        QTRY_VERIFY(bareResult->done);
    }

    // Return and Enter press the focused kit button as Space does; push buttons, check boxes and
    // modified keys keep Qt's own behaviour.
    void buttonKeys()
    {
        ButtonKeys::install();
        // Installing twice must have the effect of installing once. A second handler pressing the
        // button again would show in the click counts below.
        ButtonKeys::install();
        QWidget *host = window(QSize(400, 300));
        auto *layout = new QVBoxLayout(host);
        int actions = 0;
        auto *kit = new IosPrimaryButton(u"i18n.ok"_s, [&actions] { ++actions; });
        auto *check = new QCheckBox(u"check"_s);
        layout->addWidget(kit);
        layout->addWidget(check);
        kit->show();
        check->show();
        host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host));
        QSignalSpy clicks(kit, &QAbstractButton::clicked);
        kit->setFocus();
        QTest::keyClick(kit, Qt::Key_Return);
        QTest::keyClick(kit, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(clicks.count(), 2);
        QTest::keyClick(kit, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(clicks.count(), 2);
        // A disabled button must ignore the key even when the event is sent straight to it.
        kit->setEnabled(false);
        QTest::keyClick(kit, Qt::Key_Return);
        QCOMPARE(clicks.count(), 2);
        // Two actions for two counted clicks: the keys run the button's action through its normal
        // click.
        QCOMPARE(actions, 2);
        check->setFocus();
        QTest::keyClick(check, Qt::Key_Return);
        QVERIFY(!check->isChecked());
    }

    // A notice lets input through, lasts 2 s and replaces the one before it.
    void notice()
    {
        QWidget *host = window(QSize(800, 600));
        // A notice deletes itself, so it is watched through QPointer, which turns null when the
        // widget is gone.
        QPointer<AppNotice> first = showAppNotice(host, u"First"_s);
        QVERIFY(first->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(first->timer()->interval(), 2000);
        QVERIFY(first->timer()->isActive());
        QPointer<AppNotice> second = showAppNotice(host, u"Second"_s);
        QTRY_VERIFY(first.isNull());
        QCOMPARE(second->text(), u"Second"_s);
        QVERIFY(second->geometry().bottom() < host->height());
        // One pixel of difference is allowed because the centre of an even width falls between two
        // pixels.
        QVERIFY(qAbs(second->geometry().center().x() - host->width() / 2) <= 1);
        // Restarting the timer with 0 makes it fire on the next turn of the event loop, so the
        // test does not have to wait 2 s.
        second->timer()->start(0);
        QTRY_VERIFY(second.isNull());
    }

    // A notice stands above a control that must stay in sight (the composer),
    // also when that control grows under it, and back in its place without one.
    void noticeKeepsControlClear()
    {
        QWidget *host = window(QSize(800, 600));
        auto *composer = new QWidget(host);
        composer->setGeometry(0, 540, 800, 60);
        // The control is registered while it is still hidden, and counts from the time it is
        // shown.
        AppNotice::keepClear(composer);
        composer->show();
        AppNotice *notice = showAppNotice(host, u"Copied"_s);
        // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge to
        // compare with the composer's top at 540.
        QCOMPARE(notice->geometry().bottom() + 1, 540 - AppNotice::keepClearGap);
        composer->setGeometry(0, 480, 800, 120);
        // Checked without running the event loop: the notice has to move along within the
        // setGeometry() call.
        QCOMPARE(notice->geometry().bottom() + 1, 480 - AppNotice::keepClearGap);
        composer->hide();
        // With the control hidden, the distance is measured from the window's lower edge at 600
        // again.
        QCOMPARE(notice->geometry().bottom() + 1, 600 - AppNotice::bottomMargin);
    }
};

TALVANE_TEST_MAIN(OverlaysTest)
#include "overlays_test.moc"
