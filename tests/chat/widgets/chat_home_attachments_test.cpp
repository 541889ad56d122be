/*
 * Takes attachments through a complete chat home: files are dropped or picked, imported by the
 * state, shown as tiles in the composer and removed again. One temporary directory holds both the
 * store and the source files. Imports finish later than the event that starts them, so most
 * results are awaited with the QTRY macros. The steps build on each other, with the number of
 * attachments going from 2 to 3 and back to 2.
 */
#include "chat/widgets/chat_home.h"

#include "chat/chat_attachment_actions.h"
#include "chat/chat_home_state.h"
#include "chat/widgets/chat_attachments.h"
#include "chat/widgets/chat_composer.h"
#include "chat/widgets/chat_page.h"
#include "chat/widgets/desktop_attachment_drop.h"
#include "core/attachment_store.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"

#include "memory_secret_store.h"
#include "test_main.h"

#include <QAbstractButton>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

class ChatHomeAttachmentsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes a file into the temporary directory and returns its full path. The QFile closes when
    // the function returns, so the bytes are on disk before the path is used. An existing file of
    // that name is overwritten.
    QString source(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }

    // Sends the enter event and then the drop straight to the area, without a real drag. The mime
    // data lives on the stack, so a handler must take the paths out of it before sendEvent
    // returns.
    static void dropOn(DesktopAttachmentDrop *area, const QStringList &paths)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        mime.setUrls(urls);
        const QPoint centre = area->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &enter);
        QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &drop);
    }

private Q_SLOTS:
    void initTestCase()
    {
        I18n::load(AppLanguage::en);
        // The store must be replaced before a test asks for its instance; the secrets stay in
        // memory.
        ChatStore::resetInstanceForTesting(m_dir.path(), std::make_unique<MemorySecretStore>());
    }

    // Files dropped on the chat become tiles of the composer and the field takes the focus; a drop
    // under a stacked page does nothing; the add button imports the picked file; a tile's remove
    // button takes it away with its file.
    void dropPickAndRemove()
    {
        auto *home = new ChatHome(ChatStore::instance(), {});
        AppNavigator navigator(home);
        navigator.resize(900, 700);
        navigator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&navigator));
        ChatHomeState &state = home->state();
        // Dropping waits until the draft is ready and the first load is over, so the import does
        // not meet a chat that is still being set up.
        QTRY_VERIFY(state.draftReady() && !state.initialLoad());
        auto *area = home->findChild<DesktopAttachmentDrop *>();
        QVERIFY(area);
        ChatComposer *composer = home->page()->composer();
        QSignalSpy notices(&state, &ChatHomeState::notice);

        dropOn(area, {source(u"one.txt"_s, "first"), source(u"two.txt"_s, "second")});
        QTRY_COMPARE(composer->strip()->tiles().size(), 2);
        QVERIFY(composer->stripArea()->isVisible());
        QTRY_VERIFY(composer->editor()->hasFocus());

        // The pushed page covers the chat, but the area still gets the event because it is sent to
        // it directly. The refusal therefore has to come from the code behind the area.
        navigator.push(new QWidget);
        dropOn(area, {source(u"three.txt"_s, "third")});
        // Nothing signals that an import did not happen, so a short wait gives a wrongly started
        // one time to show.
        QTest::qWait(50);
        QCOMPARE(state.attachments().size(), 2);
        navigator.pop();

        dropOn(area, {m_dir.path()});
        QTRY_COMPARE(notices.count(), 1);
        // The spy has listened since before the first drop, so the earlier drops, including the
        // one under the page, must have raised no notice.
        QCOMPARE(notices.first().first().toString(), u"i18n.attachment_drop_files_only"_s);

        // The replacement picker answers at once with one path, so no file dialog opens.
        state.attachmentActions().setFilePicker([this]() -> QCoro::Task<QStringList> {
            co_return QStringList{source(u"four.txt"_s, "fourth")};
        });
        QList<QAbstractButton *> adds = composer->addButtons();
        // With attachments and an empty field the right-hand button sends, which leaves the
        // strip's add button as the only one.
        QCOMPARE(adds.size(), 1);
        QTest::mouseClick(adds.first(), Qt::LeftButton);
        QTRY_COMPARE(composer->strip()->tiles().size(), 3);
        QVERIFY(!state.importing());

        // The attachment and its path are copied before the removal, because the entry is gone
        // from the state afterwards.
        const ChatAttachment first = state.attachments().first();
        const QString stored = AttachmentStore::instance().file(first);
        QVERIFY(QFile::exists(stored));
        auto *remove = composer->strip()->tiles().first()->findChild<QAbstractButton *>(
            u"attachment-remove"_s);
        QVERIFY(remove && remove->isVisible());
        QTest::mouseClick(remove, Qt::LeftButton);
        QTRY_COMPARE(composer->strip()->tiles().size(), 2);
        // The file may disappear later than its tile, so it is awaited separately.
        QTRY_VERIFY(!QFile::exists(stored));
    }
};

TALVANE_TEST_MAIN(ChatHomeAttachmentsTest)
#include "chat_home_attachments_test.moc"
