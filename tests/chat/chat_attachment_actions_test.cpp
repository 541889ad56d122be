/*
 * Drives ChatAttachmentActions against a real ChatStore and AttachmentStore in temporary folders,
 * through the three ways a file enters the composer (drop, file picker, direct import) and the
 * ways it leaves (removal, sending). A test writes source files, awaits one action, then compares
 * four places that have to agree: the composer in the state, the saved draft, the files on disk
 * and the notices emitted. The last two tests call the free functions for dropped items directly,
 * with a recording access object or none, and so need no chat state.
 */
#include "chat/chat_attachment_actions.h"

#include "chat/chat_draft_store.h"
#include "chat/chat_home_state.h"
#include "chat/dropped_chat_files.h"
#include "chat/scoped_file_access.h"
#include "core/attachment_store.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QDir>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

/// A record of an attachment whose file was never written (it only fills the composer).
ChatAttachment placeholder(int index, qint64 size = 10)
{
    // The stored name is a fresh UUID, so records made with the same index still differ in
    // fileName. As nothing is written to disk, these records raise the composer and draft counts
    // but leave storedFiles() alone.
    return ChatAttachment{u"held%1.txt"_s.arg(index),
                          QUuid::createUuid().toString(QUuid::WithoutBraces) + u".txt"_s,
                          u"text/plain"_s, size, 42};
}

/// Remembers the accesses started and stopped, refusing the bookmark given.
class RecordingAccess final : public ScopedFileAccess
{
public:
    // Compared with the whole bookmark. Left empty it refuses neither "a" nor "c", the two
    // bookmarks scopedAccess() uses.
    QByteArray refuse;
    QStringList calls;

    bool start(const QByteArray &bookmark) override
    {
        // Recorded before the answer is worked out, so a refused start shows in the list too. That
        // is why the refused row expects "start c" with no "stop c".
        calls.append(u"start "_s + QString::fromUtf8(bookmark));
        return bookmark != refuse;
    }
    void stop(const QByteArray &bookmark) noexcept override
    {
        calls.append(u"stop "_s + QString::fromUtf8(bookmark));
    }
};

} // namespace

/// A started chat state over a fresh store, with its own attachment folder and
/// a folder of source files to attach.
class Fixture
{
public:
    QTemporaryDir dir;
    QTemporaryDir sources;
    // Not owned here: the pointer is to the instance that resetInstanceForTesting() put in place,
    // which the next fixture replaces.
    ChatStore *store;
    // Built from dir by its initializer, so it has to stay declared after dir; members are
    // constructed in declaration order.
    AttachmentStore files{dir.filePath(u"chat_attachments"_s)};
    std::unique_ptr<ChatHomeState> state;
    // Replaced by each start() together with the state it works on, so a copy taken before a
    // restart must not be used afterwards.
    ChatAttachmentActions *actions = nullptr;
    std::unique_ptr<QSignalSpy> notices;

    Fixture()
    {
        store = &ChatStore::resetInstanceForTesting(dir.path(), std::make_unique<MemorySecretStore>());
        start();
    }

    // Can be run again after state.reset() to imitate a restart: the store, the folders and the
    // saved draft stay, while state, actions and spy are new. The spy is attached before
    // state->start() so that notices raised while loading are caught as well.
    void start()
    {
        state = std::make_unique<ChatHomeState>(*store, [] {});
        actions = new ChatAttachmentActions(*state, files, state.get());
        notices = std::make_unique<QSignalSpy>(state.get(), &ChatHomeState::notice);
        state->start();
        // On a time-out the macro returns from the lambda only, so the failure is recorded while
        // start() itself runs to its end.
        [&] { QTRY_VERIFY(!state->initialLoad() && state->draftReady()); }();
    }

    /// Writes a source file and answers its path.
    QString source(const QString &name, const QByteArray &bytes)
    {
        QFile file(sources.filePath(name));
        // QVERIFY expands to a bare return, which a function returning QString cannot contain; the
        // lambda gives it a void body. The bytes are flushed when file is destroyed on return,
        // before the caller can use the path.
        [&] { QVERIFY(file.open(QIODevice::WriteOnly)); }();
        file.write(bytes);
        return file.fileName();
    }

    /// Fills the composer with `count` attachment records.
    void hold(int count, qint64 size = 10)
    {
        QList<ChatAttachment> held;
        for (int i = 0; i < count; ++i)
            held.append(placeholder(i, size));
        // Goes straight to the state and past the import, so no limit on a real file's content
        // comes into play and nothing is copied.
        [&] { QVERIFY(await(state->appendAttachments(held))); }();
    }

    // Counts what is really on disk, whatever the draft or composer lists. A folder that does not
    // exist yet gives an empty list and therefore 0.
    [[nodiscard]] int storedFiles() const
    {
        return int(QDir(files.directory()).entryList(QDir::Files).size());
    }
    // Reads back through the store under the state's current key, so it shows what a restart would
    // find rather than what is in memory.
    [[nodiscard]] ChatDraft storedDraft() const
    {
        return await(state->draftStore().read(state->draftKey()));
    }
    [[nodiscard]] QStringList noticeKeys() const
    {
        QStringList keys;
        // The first argument of the notice signal is the untranslated key, which keeps the
        // comparisons independent of the language loaded.
        for (const QList<QVariant> &signal : *notices)
            keys.append(signal.first().toString());
        return keys;
    }
};

class ChatAttachmentActionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    void dropImports_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<qint64>("heldSize");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("added");

        // Columns: records held beforehand, the size each of them claims, the names dropped, the
        // expected notice (empty for none) and how many files are added. Since a drop is all or
        // nothing, the last is either the full drop or 0.
        const qint64 small = 10;
        const qint64 maxSize = AttachmentStore::maxFileBytes;
        QTest::newRow("one text file") << 0 << small << QStringList{u"a.txt"_s} << QString() << 1;
        QTest::newRow("8 held, 1 fills the message")
            << 8 << small << QStringList{u"a.txt"_s} << QString() << 1;
        // 8 + 2 = 10 is one more than the nine a message may hold. The first file alone would
        // still fit, yet the expected count is 0, not 1.
        QTest::newRow("8 held, 2 pass the limit") << 8 << small << QStringList{u"a.txt"_s, u"b.txt"_s}
                                                  << u"i18n.attachment_count_limit"_s << 0;
        // The bad file stands second on purpose: a.txt is good and comes before it, so a copy of
        // it left behind would show in storedFiles().
        QTest::newRow("second of three is empty")
            << 0 << small << QStringList{u"a.txt"_s, u"empty.txt"_s, u"b.txt"_s}
            << u"i18n.attachment_empty"_s << 0;
        QTest::newRow("second of two is missing")
            << 0 << small << QStringList{u"a.txt"_s, u"missing.txt"_s}
            << u"i18n.attachment_unavailable"_s << 0;
        // The held records only claim their size; nothing that large is written. The dropped file
        // holds "text of a.txt", 13 bytes, which brings the sum to three times maxFileBytes plus
        // 13.
        QTest::newRow("total passes 90 MiB")
            << 3 << maxSize << QStringList{u"a.txt"_s} << u"i18n.attachment_total_limit"_s << 0;
        QTest::newRow("a folder among files") << 0 << small << QStringList{u"a.txt"_s, u"folder"_s}
                                              << u"i18n.attachment_drop_files_only"_s << 0;
    }

    // Dropped files are imported within the limits and kept in the draft, or none of them is: the
    // copies already made are deleted again and the refusal is the notice.
    void dropImports()
    {
        QFETCH(int, held);
        QFETCH(qint64, heldSize);
        QFETCH(QStringList, dropped);
        QFETCH(QString, notice);
        QFETCH(int, added);
        Fixture f;
        f.hold(held, heldSize);
        // Switched on beforehand so that the later check can tell the outcomes apart: a successful
        // drop leaves voice mode, a refused one keeps it.
        f.state->toggleVoiceMode();
        QList<DroppedChatItem> items;
        for (const QString &name : dropped) {
            QString path = f.sources.filePath(name);
            // The name picks the kind of source: "folder" is created as a directory, "missing.txt"
            // is not created at all, "empty.txt" gets no bytes and other names get a short text.
            if (name == u"folder"_s)
                QVERIFY(QDir(f.sources.path()).mkdir(name));
            else if (name != u"missing.txt"_s)
                path = f.source(name,
                                name == u"empty.txt"_s ? QByteArray() : "text of " + name.toUtf8());
            // A missing path is not a directory, so it is passed on as a file and has to fail
            // during the import with the "unavailable" notice, not with the one for folders.
            items.append(DroppedChatItem{path, !QFileInfo(path).isDir(), {}});
        }
        QSignalSpy focus(f.actions, &ChatAttachmentActions::composerFocusRequested);

        await(f.actions->dropAttachments(items));

        QCOMPARE(f.noticeKeys(), notice.isEmpty() ? QStringList() : QStringList{notice});
        QCOMPARE(f.state->attachments().size(), held + added);
        // Held records have no file, so the disk count equals the added count alone. For 8 held
        // and 1 dropped the composer and the draft show 9 while the folder shows 1.
        QCOMPARE(f.storedFiles(), added);
        QCOMPARE(f.storedDraft().attachments.size(), held + added);
        QCOMPARE(f.state->voiceMode(), added == 0);
        QCOMPARE(focus.count(), added > 0 ? 1 : 0);
        // Checked for refusals as well, because a flag left on would make canDrop() refuse later
        // drops.
        QVERIFY(!f.state->importing());
        if (added)
            QCOMPARE(f.state->attachments().last().name, dropped.last());
    }

    // The add button: at nine attachments it only reports the limit; a cancelled dialog adds and
    // says nothing; a chosen file is added under the last segment of its path and outlives a restart.
    void pickAttachment()
    {
        Fixture f;
        int opened = 0;
        bool importingWhileOpen = false;
        QStringList answer;
        // The locals are captured by reference, so the test changes what the "dialog" returns by
        // assigning answer between calls. Reading importing() in here shows that the flag is up
        // while the dialog is open, not just during the copying.
        f.actions->setFilePicker([&]() -> QCoro::Task<QStringList> {
            ++opened;
            importingWhileOpen = f.state->importing();
            co_return answer;
        });

        // answer is still empty, which stands for a cancelled dialog.
        await(f.actions->pickAttachment());
        QCOMPARE(opened, 1);
        QVERIFY(importingWhileOpen);
        QCOMPARE(f.noticeKeys(), QStringList());
        QVERIFY(!f.state->importing());
        QVERIFY(f.state->attachments().isEmpty());

        answer = {f.source(u"notes.txt"_s, "line one\tand\r\nline two")};
        await(f.actions->pickAttachment());
        QCOMPARE(f.state->attachments().size(), 1);
        const ChatAttachment attached = f.state->attachments().first();
        QCOMPARE(attached.name, u"notes.txt"_s);
        QCOMPARE(attached.mimeType, u"text/plain"_s);
        QVERIFY(!f.state->importing());

        // Makes the bare name resolve: the working directory, which is process-wide, becomes the
        // folder source() writes to. The path then has no separator, so its last segment is the
        // whole string.
        QDir::setCurrent(f.sources.path());
        answer = {u"bare-name.txt"_s};
        f.source(answer.first(), "no folder in the path");
        await(f.actions->pickAttachment());
        QCOMPARE(f.state->attachments().last().name, u"bare-name.txt"_s);

        // 2 picked + 7 held = 9, the limit. The fourth call must therefore return before the
        // picker runs, which is why opened stays at 3.
        f.hold(7);
        await(f.actions->pickAttachment());
        QCOMPARE(opened, 3);
        QCOMPARE(f.noticeKeys(), QStringList{u"i18n.attachment_count_limit"_s});

        // The old state is destroyed before the new one is built over the same store, so the nine
        // attachments can only come from the saved draft.
        f.state.reset();
        f.start();
        QCOMPARE(f.state->attachments().size(), 9);
        QCOMPARE(f.state->attachments().first().fileName, attached.fileName);
    }

    // Removing takes the attachment out of the composer and the draft, then deletes its file; a file
    // that cannot be deleted is reported as left for the clean-up.
    void removeAttachment()
    {
        Fixture f;
        const QString path = f.source(u"a.txt"_s, "alpha");
        // The same path twice gives two attachments with a file each, so removing one must leave
        // the other's copy in place.
        await(f.actions->importAttachments({path, path}));
        QCOMPARE(f.storedFiles(), 2);
        const ChatAttachment first = f.state->attachments().first();

        await(f.actions->removeAttachment(first));
        QCOMPARE(f.state->attachments().size(), 1);
        QCOMPARE(f.storedDraft().attachments.size(), 1);
        QCOMPARE(f.storedFiles(), 1);
        QVERIFY(!QFile::exists(f.files.file(first)));
        QCOMPARE(f.noticeKeys(), QStringList());

        // Repeats the removal with a record the composer no longer has. The remaining file must
        // survive, and the single key expected at the end shows that this call raised no notice
        // either.
        await(f.actions->removeAttachment(first));
        QCOMPARE(f.storedFiles(), 1);

        ChatAttachment outside = placeholder(0);
        // The name leads out of the attachment folder. The record still leaves the composer, which
        // goes from 2 back to 1, and the file part ends in the clean-up notice.
        outside.fileName = u"../escape.txt"_s;
        QVERIFY(await(f.state->appendAttachments({outside})));
        await(f.actions->removeAttachment(outside));
        QCOMPARE(f.state->attachments().size(), 1);
        QCOMPARE(f.noticeKeys(), QStringList{u"i18n.attachment_cleanup_pending"_s});
    }

    // Sending stores the composer's attachments with the user message and empties the composer and
    // its draft; the files stay, now referenced by the message.
    void sendCarriesAttachments()
    {
        Fixture f;
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const RecordedRequest &) {
            return FakeResponse::eventStream(
                {"data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\n", "data: [DONE]\n\n"}, 0);
        });
        ProviderConfig provider;
        provider.name = u"Loopback"_s;
        provider.baseUrl = server.baseUrl() + u"/v1"_s;
        provider.model = u"m1"_s;
        provider.id = await(f.store->saveProvider(provider, u"sk-test"_s));
        // The state was started before the provider existed; loading again lets it pick up the one
        // just saved.
        await(f.state->load());
        await(
            f.actions->importAttachments({f.source(u"a.txt"_s, "alpha"), f.source(u"b.txt"_s, "beta")}));
        // Taken before sending, because the composer's own list is empty afterwards.
        const QList<ChatAttachment> attached = f.state->attachments();
        QCOMPARE(attached.size(), 2);

        f.state->setComposerText(u"Read these"_s);
        f.state->send();
        // topic() is part of the condition because its id is read right after the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->sending() && !f.state->replying() && f.state->topic(), 10000);
        const QList<ChatMessage> messages = f.store->messages(f.state->topic()->id);
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.first().content, u"Read these"_s);
        QCOMPARE(messages.first().attachments.size(), 2);
        QCOMPARE(messages.first().attachments[1].fileName, attached[1].fileName);
        QVERIFY(f.state->attachments().isEmpty());
        QVERIFY(f.storedDraft().attachments.isEmpty());
        // The draft has let go of both files by now, so this shows that emptying the composer does
        // not delete them the way removeAttachment() does.
        QCOMPARE(f.storedFiles(), 2);
    }

    // Drops are refused while anything else runs or a page covers the chat.
    void dropGuards()
    {
        Fixture f;
        const QList<DroppedChatItem> items{{f.source(u"a.txt"_s, "alpha"), true, {}}};
        bool covered = true;
        f.actions->setCoveredTest([&] { return covered; });
        QVERIFY(!f.actions->canDrop());
        // Called although canDrop() said no: dropAttachments() has to check for itself and not
        // rely on the caller having asked first.
        await(f.actions->dropAttachments(items));
        QVERIFY(f.state->attachments().isEmpty());

        covered = false;
        f.state->setImporting(true);
        QVERIFY(!f.actions->canDrop());
        await(f.actions->dropAttachments(items));
        QVERIFY(f.state->attachments().isEmpty());

        f.state->setImporting(false);
        QVERIFY(f.actions->canDrop());
        await(f.actions->dropAttachments(items));
        QCOMPARE(f.state->attachments().size(), 1);
        // Covers all three drops, so the two refusals were silent.
        QCOMPARE(f.noticeKeys(), QStringList());
    }

    void scopedAccess_data()
    {
        QTest::addColumn<QByteArray>("refuse");
        QTest::addColumn<bool>("importerFails");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("imported");
        QTest::addColumn<QString>("error");

        QTest::newRow("all granted")
            << QByteArray() << false << QStringList{u"start a"_s, u"start c"_s, u"stop c"_s, u"stop a"_s}
            << true << QString();
        // "c" was not granted and so has no stop, while "a", started before it, must still be
        // given back.
        QTest::newRow("second refused")
            << "c"_ba << false << QStringList{u"start a"_s, u"start c"_s, u"stop a"_s} << false
            << u"i18n.attachment_unavailable"_s;
        // imported is true here although the import throws: the column says whether the importer
        // was called, not whether it succeeded.
        QTest::newRow("importer fails")
            << QByteArray() << true << QStringList{u"start a"_s, u"start c"_s, u"stop c"_s, u"stop a"_s}
            << true << u"i18n.attachment_too_large"_s;
    }

    // Access is started for each bookmarked item in order and always stopped again, the last first,
    // before a refusal or the importer's failure reaches the caller.
    void scopedAccess()
    {
        QFETCH(QByteArray, refuse);
        QFETCH(bool, importerFails);
        QFETCH(QStringList, calls);
        QFETCH(bool, imported);
        QFETCH(QString, error);
        RecordingAccess access;
        access.refuse = refuse;
        bool called = false;
        const DroppedChatImporter importer = [&](QList<DroppedChatItem> items) -> QCoro::Task<> {
            called = true;
            access.calls.append(u"import %1"_s.arg(items.size()));
            if (importerFails)
                throw AttachmentException(u"i18n.attachment_too_large"_s);
            co_return;
        };
        // The middle item has no bookmark and so appears in no start or stop, yet it is still
        // handed on, which is why the importer records 3 items.
        const QList<DroppedChatItem> items{
            {u"/x/a"_s, true, "a"}, {u"/x/b"_s, true, {}}, {u"/x/c"_s, true, "c"}};
        QString thrown;
        try {
            await(importDroppedChatFiles(items, importer, access));
        } catch (const AttachmentException &e) {
            thrown = e.key();
        }
        // The rows list only starts and stops. Index 2 lies right after both starts, giving start
        // a, start c, import 3, stop c, stop a.
        if (imported)
            calls.insert(2, u"import 3"_s);
        QCOMPARE(access.calls, calls);
        QCOMPARE(called, imported);
        QCOMPARE(thrown, error);
    }

    void droppedItems_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("isFile");

        QTest::newRow("local file") << u"file:///tmp/some-file.txt"_s << true;
        // Existence plays no part in this flag; a missing file is left for the import to report.
        QTest::newRow("missing local file") << u"file:///no/such/file.bin"_s << true;
        QTest::newRow("folder") << u"file:///tmp"_s << false;
        // /dev/zero exists and is no folder, yet it must not count as a file; reading it would
        // never reach an end.
        QTest::newRow("device") << u"file:///dev/zero"_s << false;
        QTest::newRow("web address") << u"https://example.com/a.png"_s << false;
    }

    // Only local paths that are no folder count as files; anything else makes the drop refused.
    void droppedItems()
    {
        QFETCH(QString, url);
        QFETCH(bool, isFile);
        QMimeData mime;
        mime.setUrls({QUrl(url)});
        const QList<DroppedChatItem> items = droppedChatItems(mime);
        // An unusable URL stays in the list, marked as no file, so that the import can refuse the
        // drop instead of quietly skipping the item.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().isFile, isFile);
        if (!isFile) {
            QString key;
            try {
                // The importer does nothing, so the exception caught here can only come from the
                // check made before it.
                await(importDroppedChatFiles(
                    items, [](QList<DroppedChatItem>) -> QCoro::Task<> { co_return; },
                    ScopedFileAccess::none()));
            } catch (const AttachmentException &e) {
                key = e.key();
            }
            QCOMPARE(key, u"i18n.attachment_drop_files_only"_s);
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatAttachmentActionsTest)
#include "chat_attachment_actions_test.moc"
