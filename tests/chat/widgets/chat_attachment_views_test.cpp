/*
 * Checks chat attachments at three points: the row of tiles, the preview page and the area that
 * takes dropped files. Tiles and previews draw on one AttachmentStore, made before the first test
 * and filled through stored(), while missing() supplies records with no file behind them.
 * Thumbnails and previews are polled until they settle, whereas drag events are sent straight to
 * the drop area and checked at once.
 */
#include "chat/widgets/chat_attachment_preview.h"
#include "chat/widgets/chat_attachments.h"
#include "chat/widgets/desktop_attachment_drop.h"

#include "core/attachment_store.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"

#include "await_task.h"
#include "test_main.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QGraphicsView>
#include <QImage>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QUrl>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// Encodes a small one-colour picture in memory, so tests that need a decodable image depend on no
// fixture file.
QByteArray pngBytes()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// A record whose stored file does not exist.
ChatAttachment missing(const QString &mimeType, const QString &extension)
{
    return ChatAttachment{u"missing."_s + extension,
                          u"0a0a0a0a-0000-4000-8000-000000000000."_s + extension, mimeType, 100, 10};
}

} // namespace

class ChatAttachmentViewsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Lives in a subfolder of m_dir, which is declared first and therefore outlives it when the
    // members are destroyed.
    std::unique_ptr<AttachmentStore> m_files;

    /// Imports `bytes` under `name` into the test's attachment folder.
    ChatAttachment stored(const QString &name, const QByteArray &bytes)
    {
        // The source sits in m_dir itself, outside the store's own subfolder. Opening it
        // write-only truncates, so a name used by several tests, such as shot.png, simply gets
        // fresh contents. It is closed before the import so that all bytes have reached the disk.
        QFile source(m_dir.filePath(name));
        source.open(QIODevice::WriteOnly);
        source.write(bytes);
        source.close();
        return await(m_files->importFile(source.fileName(), name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A fixed language is needed because tiles() finds a remove button by its English
        // accessible name.
        I18n::load(AppLanguage::en);
        m_files = std::make_unique<AttachmentStore>(m_dir.filePath(u"chat_attachments"_s));
    }

    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << qint64(0) << u"0 KB"_s;
        QTest::newRow("one byte") << qint64(1) << u"1 KB"_s;
        // Together with the next row this pins the unit to 1024 bytes: 1024 gives 1 KB, 1025
        // already gives 2 KB. With a unit of 1000, rounding up would turn this row into 2 KB.
        QTest::newRow("exactly 1 KiB") << qint64(1024) << u"1 KB"_s;
        QTest::newRow("one byte more") << qint64(1025) << u"2 KB"_s;
        QTest::newRow("1500 bytes") << qint64(1500) << u"2 KB"_s;
    }

    // A tile's size is the byte count in KB, rounded up.
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ChatAttachments::sizeText(bytes), text);
    }

    // Tiles show a thumbnail for a stored image and the photo icon for a missing one; with removal
    // on each tile's remove button names its attachment and asks to remove exactly that one.
    void tiles()
    {
        const ChatAttachment image = stored(u"shot.png"_s, pngBytes());
        const ChatAttachment text = stored(u"notes.txt"_s, "some notes");
        const ChatAttachment gone = missing(u"image/png"_s, u"png"_s);
        ChatAttachments tiles(*m_files);
        tiles.resize(320, 400);
        tiles.setAttachments({image, gone, text});
        tiles.show();
        QCOMPARE(tiles.tiles().size(), 3);
        // The first two tiles are polled, since their thumbnail state may settle only after the
        // widget is shown. The text tile is compared without waiting: it has to report "none" from
        // the start.
        QTRY_COMPARE(tiles.tiles()[0]->property("thumbnail").toString(), u"shown"_s);
        QTRY_COMPARE(tiles.tiles()[1]->property("thumbnail").toString(), u"icon"_s);
        QCOMPARE(tiles.tiles()[2]->property("thumbnail").toString(), u"none"_s);
        QCOMPARE(tiles.tiles()[0]->width(), ChatAttachments::tileWidth);
        // Two tiles fit a line of 320: the third starts the next line.
        QCOMPARE(tiles.tiles()[1]->y(), 0);
        QVERIFY(tiles.tiles()[2]->y() > 0);
        // The remove buttons exist even while removal is off, only hidden. The same pointers are
        // used again after setRemovable(true), so that call must show the existing buttons;
        // rebuilding the tiles there would leave this list dangling.
        const auto removes = tiles.findChildren<QAbstractButton *>(u"attachment-remove"_s);
        QCOMPARE(removes.size(), 3);
        for (QAbstractButton *button : removes)
            QVERIFY(!button->isVisible());

        tiles.setRemovable(true);
        for (QAbstractButton *button : removes)
            QVERIFY(button->isVisible());
        QSignalSpy remove(&tiles, &ChatAttachments::removeRequested);
        // Picked by accessible name and not by index, which checks the name and also keeps the
        // test independent of the order in which the buttons are found.
        QAbstractButton *textRemove = nullptr;
        for (QAbstractButton *button : removes) {
            if (button->accessibleName() == u"Remove notes.txt"_s)
                textRemove = button;
        }
        QVERIFY(textRemove);
        QTest::mouseClick(textRemove, Qt::LeftButton);
        QCOMPARE(remove.count(), 1);
        QCOMPARE(remove.first().first().value<ChatAttachment>().fileName, text.fileName);
    }

    // Tab reaches every tile and remove button, and each shows when it holds the focus, so that
    // Space never removes an attachment the user could not see chosen.
    void focusIsShown()
    {
        ChatAttachments tiles(*m_files);
        tiles.resize(320, 400);
        tiles.setAttachments({stored(u"shot.png"_s, pngBytes()), stored(u"notes.txt"_s, "some notes")});
        tiles.setRemovable(true);
        tiles.show();
        tiles.activateWindow();
        // A widget reports hasFocus() only in the active window, so the checks below would fail
        // without this wait.
        QVERIFY(QTest::qWaitForWindowActive(&tiles));
        const auto buttons = tiles.findChildren<QAbstractButton *>();
        // Two tiles with one remove button each; the tiles are buttons themselves.
        QCOMPARE(buttons.size(), 4);
        for (QAbstractButton *button : buttons) {
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
            button->setFocus(Qt::TabFocusReason);
            QVERIFY(button->hasFocus());
            // Styles read this window attribute to decide whether to draw keyboard focus. The
            // button keeps the focus for both grabs and only the attribute changes, so any
            // difference between the images is the focus mark. If they are equal, the failure
            // message names the button.
            tiles.setAttribute(Qt::WA_KeyboardFocusChange, true);
            const QImage marked = button->grab().toImage();
            tiles.setAttribute(Qt::WA_KeyboardFocusChange, false);
            QVERIFY2(marked != button->grab().toImage(), qPrintable(button->objectName()));
        }
    }

    void preview_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("view");

        // The mixed line ending is deliberate: the text view holds plain line feeds, so preview()
        // converts the expected text before comparing.
        QTest::newRow("plain text") << u"a.txt"_s << "hello\tthere\r\nsecond line"_ba << QString()
                                    << QString() << u"attachment-preview-text"_s;
        QTest::newRow("image") << u"b.png"_s << pngBytes() << QString() << QString()
                               << u"attachment-preview-image"_s;
        QTest::newRow("other file") << u"c.bin"_s << "\x01\x02\x03"_ba << QString()
                                    << u"i18n.attachment_file_preview"_s << QString();
        QTest::newRow("pdf") << u"d.pdf"_s << "%PDF-1.4 tiny"_ba << QString()
                             << u"i18n.attachment_pdf_preview"_s << QString();
        // A row without a name makes preview() build a record through missing(), which needs the
        // MIME type given here. Rows with a name leave that column empty, because the imported
        // record is used as the store returns it.
        QTest::newRow("missing image") << QString() << QByteArray() << u"image/png"_s
                                       << u"i18n.attachment_unavailable"_s << QString();
        QTest::newRow("missing text") << QString() << QByteArray() << u"text/plain"_s
                                      << u"i18n.attachment_unavailable"_s << QString();
    }

    // The preview by kind: text as selectable text, an image in the pan-and-zoom view, a note for
    // PDFs and other files, and "unavailable" when the stored file cannot be had.
    void preview()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mimeType);
        QFETCH(QString, note);
        QFETCH(QString, view);
        const ChatAttachment attachment = name.isEmpty() ? missing(
                                              mimeType, mimeType == u"image/png"_s ? u"png"_s : u"txt"_s)
                                                         : stored(name, bytes);
        ChatAttachmentPreview page(attachment, *m_files);
        page.resize(600, 500);
        page.show();
        // The file is loaded after the page is built, so the note and the content view are
        // meaningful only once loading has ended.
        QTRY_VERIFY(!page.loading());
        QCOMPARE(page.noteKey(), note);
        // In these rows a page has either a note or a content view: where no view is expected,
        // none may have been created.
        if (view.isEmpty()) {
            QVERIFY(!page.contentView());
            return;
        }
        QVERIFY(page.contentView());
        QCOMPARE(page.contentView()->objectName(), view);
        if (auto *text = qobject_cast<QPlainTextEdit *>(page.contentView())) {
            QCOMPARE(text->toPlainText(), QString::fromUtf8(bytes).replace(u"\r\n"_s, u"\n"_s));
            QVERIFY(text->isReadOnly());
            QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
    }

    // A text with lines of hundreds of kilobytes (minified JSON, a log without breaks) opens at
    // once, split into short blocks, and copying it gives back exactly its text.
    void longLinesPreview()
    {
        // A line of 150000 characters that does offer spaces to split at, in contrast to the
        // unbroken one below.
        QString words;
        while (words.size() < 150000)
            words += u"word "_s;
        QString unbroken(300000, u'x');
        // The emoji takes two UTF-16 units, so each replacement keeps the length. The first pair
        // fills indexes 1999 and 2000, so a cut after 2000 units would halve it. Cutting at 1999
        // instead puts the next full-length cut at 3999, inside the pair at 3998 and 3999, and so
        // on. A splitter that ignores surrogate pairs would therefore corrupt the copied text.
        for (qsizetype i = 1999; i < unbroken.size(); i += 1999)
            unbroken.replace(i, 2, u"\U0001F600"_s);
        const QString text = u"first\r\n"_s + unbroken + u"\n"_s + words + u"\n\nlast"_s;
        ChatAttachmentPreview page(stored(u"long.txt"_s, text.toUtf8()), *m_files);
        page.resize(600, 500);
        page.show();
        QTRY_VERIFY(!page.loading());
        auto *view = qobject_cast<QPlainTextEdit *>(page.contentView());
        QVERIFY(view);
        // The two long lines hold 450000 units; at 2000 per block that makes at least 225 blocks.
        QVERIFY(view->document()->blockCount() > 200);
        // A block's length counts its separator, so 2001 means at most 2000 units of text.
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
            QVERIFY(block.length() <= 2001);
        view->selectAll();
        // Copying has to leave out the breaks that were added for display and keep the real ones,
        // including the empty line before "last".
        view->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString(text).replace(u"\r\n"_s, u"\n"_s));
        // A selection inside the split line keeps it whole too.
        QTextCursor cursor(view->document());
        // "first" and its separator take positions 0 to 5, so the unbroken line starts at 6 and
        // both ends of this selection lie inside it. The 6000 positions span several blocks, so an
        // added break that leaked into the copy would show up as a line feed.
        cursor.setPosition(3000);
        cursor.setPosition(9000, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
        view->copy();
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY(!copied.contains(u'\n'));
        QVERIFY(unbroken.contains(copied));
    }

    void drop_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("covered");
        QTest::addColumn<bool>("withUrls");
        QTest::addColumn<bool>("highlight");
        QTest::addColumn<int>("drops");

        // The baseline row, where everything allows the drop. Each later row changes a single
        // condition, so a failure points to the check that broke.
        QTest::newRow("files") << true << false << true << true << 1;
        QTest::newRow("text only") << true << false << false << false << 0;
        QTest::newRow("chat busy") << false << false << true << false << 0;
        QTest::newRow("page over the chat") << true << true << true << false << 0;
    }

    // Dragging files over the chat shows the highlight and a drop hands on the items, unless the
    // area is disabled, covered by another page, or the drag carries no files; leaving hides it.
    void drop()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, covered);
        QFETCH(bool, withUrls);
        QFETCH(bool, highlight);
        QFETCH(int, drops);
        auto *area = new DesktopAttachmentDrop(new QWidget);
        area->setEnabledTest([enabled] { return enabled; });
        AppNavigator navigator(area);
        navigator.resize(500, 400);
        navigator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&navigator));
        if (covered)
            navigator.push(new QWidget);
        QSignalSpy dropped(area, &DesktopAttachmentDrop::dropped);
        QMimeData mime;
        if (withUrls)
            mime.setUrls(
                {QUrl::fromLocalFile(m_dir.filePath(u"x.txt"_s)), QUrl(u"https://example.com/y"_s)});
        else
            mime.setText(u"just text"_s);
        const QPoint centre = area->rect().center();

        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Sending the event directly skips the window system's search for the widget under the
        // pointer. When another page covers the area, it still receives the event and must refuse
        // it by itself.
        QCoreApplication::sendEvent(area, &enter);
        QCOMPARE(area->hovering(), highlight);
        QCOMPARE(area->highlight()->isVisible(), highlight);
        if (highlight) {
            // The highlight is inset by 12 pixels on every side, and it lets mouse events through
            // so that it does not get between the pointer and the area.
            QCOMPARE(area->highlight()->geometry(), area->rect().adjusted(12, 12, -12, -12));
            QVERIFY(area->highlight()->testAttribute(Qt::WA_TransparentForMouseEvents));
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(area, &leave);
            QVERIFY(!area->highlight()->isVisible());
            // The leave event has just hidden the highlight. Entering again brings it back, so the
            // check after the drop shows that dropping hides it too.
            QCoreApplication::sendEvent(area, &enter);
        }
        // Sent in the refused rows as well: there the area must emit nothing even if a drop
        // arrives without an accepted enter.
        QDropEvent dropEvent(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &dropEvent);
        QVERIFY(!area->highlight()->isVisible());
        QCOMPARE(dropped.count(), drops);
        // The recorded arguments may be read only when a signal was emitted, as first() needs a
        // non-empty list.
        if (drops) {
            const auto items = dropped.first().first().value<QList<DroppedChatItem>>();
            QCOMPARE(items.size(), 2);
            QVERIFY(items[0].isFile);
            QVERIFY(!items[1].isFile);
        }
    }
};

TALVANE_TEST_MAIN(ChatAttachmentViewsTest)
#include "chat_attachment_views_test.moc"
