/*
 * Drives a ChatComposer from outside: each test builds its own composer, pushes a whole state into
 * it with setInputs or text into its editor, then reads the widgets back or counts requests with
 * signal spies. The helper inputs() turns flag words into a state, so the data tables can name
 * chat states as short strings. No chat stands behind the composer, so a request ends in a spy and
 * the flags stay as the test last set them. Layout checks need the widget shown first, and some
 * also need pending events processed before sizes are read.
 */
#include "chat/widgets/chat_composer.h"

#include "chat/widgets/chat_attachments.h"
#include "i18n/i18n.h"

#include "test_main.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

using Inputs = ChatComposer::Inputs;
using RightButton = ChatComposer::RightButton;

// The index fills the last digit of the stored name, so it must stay a single digit to keep the
// name's length. Index 3 gives doc3.txt and a name ending in 0003.txt; the largest count used here
// is 9, which needs indexes 0 to 8.
ChatAttachment attachment(int index)
{
    return ChatAttachment{u"doc%1.txt"_s.arg(index),
                          u"00000000-0000-4000-8000-00000000000%1.txt"_s.arg(index), u"text/plain"_s,
                          1500, 40};
}

/// Inputs with flags named in `flags` set and `attachments` attachments.
Inputs inputs(const QStringList &flags, int attachments = 0)
{
    Inputs in;
    in.voiceMode = flags.contains(u"voice"_s);
    in.transcribing = flags.contains(u"transcribing"_s);
    in.replying = flags.contains(u"replying"_s);
    in.busy = flags.contains(u"busy"_s);
    in.recording = flags.contains(u"recording"_s);
    in.importing = flags.contains(u"importing"_s);
    // These two fields are inverted: they are true unless their word is listed, so an empty list
    // describes an idle, usable chat. A misspelt word sets nothing and raises no error.
    in.enabled = !flags.contains(u"disabled"_s);
    in.hasProviders = !flags.contains(u"noProviders"_s);
    for (int i = 0; i < attachments; ++i)
        in.attachments.append(attachment(i));
    return in;
}

} // namespace

class ChatComposerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The language has to be loaded before the first test, because labels are compared with the
    // result of T().
    void initTestCase() { I18n::load(AppLanguage::en); }

    void buttons_data()
    {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("attachments");
        QTest::addColumn<RightButton>("right");
        QTest::addColumn<bool>("rightEnabled");
        QTest::addColumn<int>("addButtons");

        QTest::newRow("empty") << QStringList() << QString() << 0 << RightButton::add << true << 1;
        // White space alone counts as no content, so this row expects the same buttons as the
        // empty one.
        QTest::newRow("only white space")
            << QStringList() << u"  \n\t"_s << 0 << RightButton::add << true << 1;
        QTest::newRow("text") << QStringList() << u"x"_s << 0 << RightButton::send << true << 0;
        // While busy, Send keeps its place but is disabled; it does not turn into another button.
        QTest::newRow("text while sending")
            << QStringList{u"busy"_s} << u"x"_s << 0 << RightButton::send << false << 0;
        QTest::newRow("text while recording")
            << QStringList{u"recording"_s} << u"x"_s << 0 << RightButton::send << false << 0;
        // Attachments are content by themselves: Send takes the right-hand place, and the one add
        // button sits in the strip.
        QTest::newRow("attachments only")
            << QStringList() << QString() << 2 << RightButton::send << true << 1;
        // Text typed before the switch to voice does not count as content, otherwise Send would
        // appear for a field that is hidden.
        QTest::newRow("voice mode with left-over text")
            << QStringList{u"voice"_s} << u"left over"_s << 0 << RightButton::add << true << 1;
        // Stop takes the right-hand place and there is no strip, so no add button is left.
        QTest::newRow("replying, empty")
            << QStringList{u"replying"_s} << QString() << 0 << RightButton::stop << true << 0;
        QTest::newRow("replying with attachments")
            << QStringList{u"replying"_s} << u"next"_s << 1 << RightButton::stop << true << 1;
        QTest::newRow("importing") << QStringList{u"importing"_s} << QString() << 1 << RightButton::send
                                   << false << 1;
    }

    // The right-hand button follows the content and the flags: Stop while replying, the add button
    // without content, else Send; with text and no attachments there is no add button at all.
    void buttons()
    {
        QFETCH(QStringList, flags);
        QFETCH(QString, text);
        QFETCH(int, attachments);
        QFETCH(RightButton, right);
        QFETCH(bool, rightEnabled);
        QFETCH(int, addButtons);
        ChatComposer composer;
        composer.resize(700, 200);
        composer.show();
        // The flags go in before the text, so the buttons have to follow the editor's change
        // without a second setInputs call.
        composer.setInputs(inputs(flags, attachments));
        composer.editor()->setPlainText(text);

        QCOMPARE(composer.rightButton(), right);
        QAbstractButton *button = composer.actionButton();
        QVERIFY(button->isVisible());
        QCOMPARE(button->isEnabled(), rightEnabled);
        // The count covers both places: 1 in the empty row, where the right-hand button adds, and
        // 1 with two attachments, where the right-hand button sends and the strip adds.
        QCOMPARE(composer.addButtons().size(), addButtons);
        for (QAbstractButton *add : composer.addButtons()) {
            QVERIFY(add->isVisible());
            QCOMPARE(add->size(), QSize(44, 44));
            QCOMPARE(add->accessibleName(), T(u"i18n.attachment_add"_s));
        }
        if (attachments > 0) {
            // The strip's add button follows the last tile.
            QWidget *last = composer.strip()->tiles().last();
            // Every row with attachments expects exactly one add button, so the first one is the
            // strip's.
            QAbstractButton *stripAdd = composer.addButtons().first();
            QVERIFY(stripAdd->x() >= last->geometry().right());
            QVERIFY(composer.strip()->rect().contains(stripAdd->geometry()));
        }
        QCOMPARE(composer.stripArea()->isVisible(), attachments > 0);

        // The spies are attached after the setup, so they count the click alone. A disabled button
        // ignores the click: for text while busy all three counts must be 0. Both Stop rows expect
        // an enabled button, so the stop count needs no such condition.
        QSignalSpy send(&composer, &ChatComposer::sendRequested);
        QSignalSpy stop(&composer, &ChatComposer::stopRequested);
        QSignalSpy pick(&composer, &ChatComposer::pickAttachmentRequested);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(send.count(), right == RightButton::send && rightEnabled ? 1 : 0);
        QCOMPARE(stop.count(), right == RightButton::stop ? 1 : 0);
        QCOMPARE(pick.count(), right == RightButton::add && rightEnabled ? 1 : 0);
    }

    void enabling_data()
    {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("field");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("removable");
        QTest::addColumn<bool>("spinning");

        QTest::newRow("idle") << QStringList() << true << true << true << true << false;
        QTest::newRow("sending") << QStringList{u"busy"_s} << false << true << false << false << false;
        // A reply blocks adding but not removing, so the attachments already there can still be
        // taken out while the next message is typed.
        QTest::newRow("replying") << QStringList{u"replying"_s} << true << true << false << true
                                  << false;
        QTest::newRow("importing") << QStringList{u"importing"_s} << true << true << false << false
                                   << true;
        // Compared with the sending row, "disabled" also locks the voice toggle.
        QTest::newRow("draft not loaded")
            << QStringList{u"busy"_s, u"disabled"_s} << false << false << false << false << false;
        // Without the voice flag the field stays usable here; transcription locks the toggle and
        // the add button only.
        QTest::newRow("transcribing")
            << QStringList{u"transcribing"_s} << true << false << false << true << false;
    }

    // Which controls can be used in each state of the chat: typing goes on while a reply streams,
    // importing turns every add button into an indicator and takes the remove buttons away.
    void enabling()
    {
        QFETCH(QStringList, flags);
        QFETCH(bool, field);
        QFETCH(bool, toggle);
        QFETCH(bool, add);
        QFETCH(bool, removable);
        QFETCH(bool, spinning);
        ChatComposer composer;
        composer.resize(700, 300);
        composer.show();
        // Two attachments give the strip tiles and an add button of its own. Without them the
        // replying row would have no add button, and the loop below would check nothing.
        composer.setInputs(inputs(flags, 2));

        QCOMPARE(composer.editor()->isEnabled(), field);
        QCOMPARE(composer.voiceToggle()->isEnabled(), toggle);
        const QList<QAbstractButton *> adds = composer.addButtons();
        QVERIFY(!adds.isEmpty());
        for (QAbstractButton *button : adds) {
            QCOMPARE(button->isEnabled(), add);
            // An unset property reads as false, so the importing row, which expects true, is the
            // one that proves the property name.
            QCOMPARE(button->property("spinning").toBool(), spinning);
        }
        const auto removes = composer.strip()->findChildren<QAbstractButton *>(u"attachment-remove"_s);
        // The remove buttons are found by object name and exist even while hidden. The count makes
        // sure that the loop sees both, since an empty list would pass it.
        QCOMPARE(removes.size(), 2);
        for (QAbstractButton *remove : removes)
            QCOMPARE(remove->isVisible(), removable);
        QCOMPARE(composer.strip()->removable(), removable);
    }

    // Return sends, keypad Enter too; Shift+Return breaks the line; Return while an input method
    // composes goes to the composition and sends nothing.
    void keys()
    {
        ChatComposer composer;
        composer.show();
        QSignalSpy send(&composer, &ChatComposer::sendRequested);
        QPlainTextEdit *editor = composer.editor();
        editor->setFocus();
        QTest::keyClicks(editor, u"one"_s);
        // toPlainText reports the line break as \n whichever separator the editor stores.
        QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(editor, u"two"_s);
        QCOMPARE(send.count(), 0);
        QCOMPARE(editor->toPlainText(), u"one\ntwo"_s);

        // An event with preedit text and no commit string opens a composition. Preedit text is not
        // part of the document, so "ni" never shows up in toPlainText.
        QInputMethodEvent composing(u"ni"_s, {});
        QCoreApplication::sendEvent(editor, &composing);
        QVERIFY(composer.composing());
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(send.count(), 0);
        // An event with an empty preedit and a commit string ends the composition and inserts the
        // character. The text compared below also shows that the Return before it added no line
        // break.
        QInputMethodEvent commit;
        commit.setCommitString(u"你"_s);
        QCoreApplication::sendEvent(editor, &commit);
        QVERIFY(!composer.composing());
        QCOMPARE(editor->toPlainText(), u"one\ntwo你"_s);

        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(send.count(), 1);
        // Sending only emits a request and leaves the text in the editor, so the same content can
        // be sent a second time here.
        QTest::keyClick(editor, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(send.count(), 2);
        // With Control added, Shift+Return does neither: the count stays at 2 and no line is
        // inserted.
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(send.count(), 2);
        QCOMPARE(editor->toPlainText(), u"one\ntwo你"_s);
    }

    // The field grows from one line to five with its text and then scrolls.
    void fieldGrows()
    {
        ChatComposer composer;
        composer.resize(600, 400);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        QPlainTextEdit *editor = composer.editor();
        QList<int> heights;
        // Eight lines lie beyond the limit of five, so the last height must equal the one before
        // it.
        for (int lines : {1, 2, 5, 8}) {
            QStringList text;
            for (int i = 0; i < lines; ++i)
                text.append(u"line %1"_s.arg(i));
            editor->setPlainText(text.join(u'\n'));
            // Layout changes may be posted rather than applied at once, so events run before the
            // height is read.
            QCoreApplication::processEvents();
            heights.append(editor->height());
        }
        QVERIFY2(heights[0] < heights[1] && heights[1] < heights[2],
                 qPrintable(QString::number(heights[1])));
        QCOMPARE(heights[3], heights[2]);
        const int lineStep = editor->fontMetrics().lineSpacing();
        // Going from one line to five adds four line steps, less one pixel for rounding: with a
        // step of 20 the growth must be at least 79.
        QVERIFY(heights[2] - heights[0] >= 4 * lineStep - 1);
    }

    // A pasted line that wraps grows the field with its wrapped lines, as typed lines do, and shows
    // them all.
    void fieldGrowsWithWrappedLines()
    {
        ChatComposer composer;
        composer.resize(600, 400);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        QPlainTextEdit *editor = composer.editor();
        const int oneLine = editor->height();
        // Thirty repeats make 150 characters without a line break, so all growth comes from
        // wrapping. The text must wrap to no more than five lines at this width, as the field
        // stops growing there.
        QGuiApplication::clipboard()->setText(u"word "_s.repeated(30));
        editor->paste();
        QCoreApplication::processEvents();
        // The document of a QPlainTextEdit reports its height in lines, not in pixels, and counts
        // wrapped lines.
        const int lines = int(editor->document()->size().height());
        // Without at least one wrap the height check below would hold for a field that never grew.
        QVERIFY(lines >= 2);
        const int lineStep = editor->fontMetrics().lineSpacing();
        QVERIFY2(editor->height() >= oneLine + (lines - 1) * lineStep - 1,
                 qPrintable(QString::number(editor->height())));
        // Every line fits, so none is scrolled out of view.
        QCOMPARE(editor->verticalScrollBar()->value(), 0);
    }

    // Each added attachment scrolls the strip to its end, so that it and the add button after it
    // are in view.
    void stripShowsTheNewestAttachment()
    {
        ChatComposer composer;
        composer.resize(600, 400);
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        auto *scroll = composer.stripArea()->findChild<QScrollArea *>();
        auto *add = composer.findChild<QWidget *>(u"composer-strip-add"_s);
        for (int count = 1; count <= 9; ++count) {
            // No events are processed between this call and the reading of the scroll bar, so the
            // strip must already be at its end when setInputs returns.
            composer.setInputs(inputs({}, count));
            const int shownFrom = scroll->horizontalScrollBar()->value();
            // The button's position is in the coordinates of the scrolled content. With a scroll
            // value of 300 and a viewport 500 wide, its left edge must be at least 300 and its
            // right edge below 800.
            QVERIFY2(add->geometry().left() >= shownFrom
                         && add->geometry().right() < shownFrom + scroll->viewport()->width(),
                     qPrintable(QString::number(count)));
        }
        // This proves that nine tiles overflow the strip; if they all fitted, the loop would pass
        // without any scrolling.
        QVERIFY(scroll->horizontalScrollBar()->maximum() > 0);
    }

    // Voice mode shows the pad instead of the field; the pad passes its pointer on only while it may
    // be used, and a press that began keeps its release unless transcription has begun.
    void voicePad()
    {
        ChatComposer composer;
        composer.resize(600, 200);
        composer.show();
        QSignalSpy toggle(&composer, &ChatComposer::toggleVoiceRequested);
        QTest::mouseClick(composer.voiceToggle(), Qt::LeftButton);
        QCOMPARE(toggle.count(), 1);
        // The click only asks for the switch. The label still offers voice input, because the mode
        // changes with the voice flag in setInputs.
        QCOMPARE(composer.voiceToggle()->accessibleName(), T(u"i18n.switch_to_voice_input"_s));

        composer.setInputs(inputs({u"voice"_s}));
        QVERIFY(!composer.editor()->isVisible());
        QWidget *pad = composer.voicePad();
        QVERIFY(pad->isVisible());
        QCOMPARE(pad->height(), ChatComposer::padHeight);
        QCOMPARE(composer.voiceToggle()->accessibleName(), T(u"i18n.switch_to_text_input"_s));
        QCOMPARE(pad->accessibleName(), T(u"i18n.hold_to_speak_release"_s));

        QSignalSpy down(&composer, &ChatComposer::voiceDown);
        QSignalSpy up(&composer, &ChatComposer::voiceUp);
        QTest::mousePress(pad, Qt::LeftButton);
        QTest::mouseRelease(pad, Qt::LeftButton);
        QCOMPARE(down.count(), 1);
        QCOMPARE(up.count(), 1);

        QTest::mousePress(pad, Qt::LeftButton);
        // Transcription starts between press and release: the press has been counted, so down is
        // 2, but its release is dropped and up stays at 1.
        composer.setInputs(inputs({u"voice"_s, u"transcribing"_s}));
        QCOMPARE(pad->accessibleName(), T(u"i18n.transcribing"_s));
        QTest::mouseRelease(pad, Qt::LeftButton);
        QCOMPARE(down.count(), 2);
        QCOMPARE(up.count(), 1);

        QTest::mousePress(pad, Qt::LeftButton);
        QCOMPARE(down.count(), 2);
        // The pad refuses a press for either reason, transcribing or disabled, so the count must
        // not move in either state.
        composer.setInputs(inputs({u"voice"_s, u"disabled"_s}));
        QTest::mousePress(pad, Qt::LeftButton);
        QCOMPARE(down.count(), 2);
    }

    // The placeholder asks for a model service while none exists; typing stays possible.
    void placeholder()
    {
        ChatComposer composer;
        // No setInputs call comes before this, so a fresh composer must start out as if a model
        // service exists.
        QCOMPARE(composer.editor()->placeholderText(), T(u"i18n.message_shift_enter"_s));
        composer.setInputs(inputs({u"noProviders"_s}));
        QCOMPARE(composer.editor()->placeholderText(), T(u"i18n.add_a_model_service_first"_s));
        QVERIFY(composer.editor()->isEnabled());
    }
};

TALVANE_TEST_MAIN(ChatComposerTest)
#include "chat_composer_test.moc"
