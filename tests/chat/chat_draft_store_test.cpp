#include "chat/chat_draft_store.h"

#include "core/attachment_store.h"
#include "core/chat_store.h"
#include "core/errors.h"
#include "core/provider_config.h"

#include "../core/store_test_support.h"
#include "test_main.h"

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

ChatDraft draft(const QString &text)
{
    return ChatDraft{text, {}};
}

qint64 addTopic(ChatStore &store)
{
    ProviderConfig provider;
    provider.name = u"P"_s;
    provider.baseUrl = u"http://127.0.0.1:1"_s;
    provider.model = u"m"_s;
    const qint64 providerId = await(store.saveProvider(provider, std::nullopt));
    provider.id = providerId;
    return store.createTopicWithMessage(provider, u"m"_s, u"hi"_s);
}

} // namespace

class ChatDraftStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the two key forms are accepted, without leading zeros, topic 0 or a trailing line break.
    void keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");
        QTest::newRow("topic") << u"chat_draft:topic:12"_s << true;
        QTest::newRow("new outside projects") << u"chat_draft:new:0"_s << true;
        QTest::newRow("new in project") << u"chat_draft:new:3"_s << true;
        QTest::newRow("topic 0") << u"chat_draft:topic:0"_s << false;
        QTest::newRow("leading zero") << u"chat_draft:topic:01"_s << false;
        QTest::newRow("other word") << u"chat_draft:foo:1"_s << false;
        QTest::newRow("trailing line break") << u"chat_draft:new:0\n"_s << false;
        QTest::newRow("no id") << u"chat_draft:new:"_s << false;
    }
    void keys()
    {
        QFETCH(QString, key);
        QFETCH(bool, valid);
        StoreFixture f;
        ChatDraftStore drafts(*f.store);
        await(drafts.refreshEpoch());
        if (valid) {
            await(drafts.save(key, draft(u"x"_s)));
            QCOMPARE(drafts.pendingWrites(), 0);
        } else {
            QCOMPARE(errorText([&] { await(drafts.save(key, draft(u"x"_s))); }), u"Draft key"_s);
            QCOMPARE(errorText([&] { await(drafts.read(key)); }), u"Draft key"_s);
            QCOMPARE(f.count("SELECT COUNT(*) FROM settings WHERE key LIKE 'chat_draft:%'"), 0);
        }
    }

    // Saves land in call order, an empty draft removes the row, spaces are kept, and a move removes the
    // source.
    void savesAndReads()
    {
        StoreFixture f;
        ChatDraftStore drafts(*f.store);
        const QString key = u"chat_draft:new:0"_s;
        // No epoch known yet: nothing is written.
        await(drafts.save(key, draft(u"early"_s)));
        QCOMPARE(await(drafts.read(key)).text, QString());
        QVERIFY(!await(drafts.refreshEpoch()));
        auto first = drafts.save(key, draft(u"first"_s));
        await(drafts.save(key, draft(u"second"_s)));
        QCOMPARE(await(drafts.read(key)).text, u"second"_s);
        await(drafts.save(key, draft(u"   "_s)));
        QCOMPARE(await(drafts.read(key)).text, u"   "_s);
        await(drafts.save(key, ChatDraft{}));
        QCOMPARE(f.count("SELECT COUNT(*) FROM settings WHERE key = 'chat_draft:new:0'"), 0);
        QVERIFY(await(drafts.read(key)).isEmpty());

        const qint64 topicId = addTopic(*f.store);
        const QString topicKey = u"chat_draft:topic:%1"_s.arg(topicId);
        await(drafts.save(key, draft(u"moving"_s)));
        await(drafts.save(topicKey, draft(u"moving"_s), key));
        QCOMPARE(await(drafts.read(topicKey)).text, u"moving"_s);
        QVERIFY(await(drafts.read(key)).isEmpty());
        // Moving onto itself deletes nothing.
        await(drafts.save(topicKey, draft(u"same"_s), topicKey));
        QCOMPARE(await(drafts.read(topicKey)).text, u"same"_s);

        // The draft of a deleted topic or project is not written, and that is no failure.
        f.store->deleteTopic(topicId);
        await(drafts.save(topicKey, draft(u"gone"_s)));
        await(drafts.save(u"chat_draft:new:77"_s, draft(u"gone"_s)));
        QCOMPARE(f.count("SELECT COUNT(*) FROM settings WHERE key LIKE 'chat_draft:%'"), 0);
    }

    // Clearing all data renews the epoch: a write with the old one lands nowhere, and the next refresh
    // says so once.
    void epochGuardsClearedData()
    {
        StoreFixture f;
        ChatDraftStore drafts(*f.store);
        const QString key = u"chat_draft:new:0"_s;
        QVERIFY(!await(drafts.refreshEpoch()));
        await(drafts.save(key, draft(u"before"_s)));
        await(f.store->clearAllData());
        await(drafts.save(key, draft(u"stale"_s)));
        QCOMPARE(f.count("SELECT COUNT(*) FROM settings"), 0);
        QVERIFY(await(drafts.refreshEpoch()));
        QVERIFY(!await(drafts.refreshEpoch()));
        await(drafts.save(key, draft(u"after"_s)));
        QCOMPARE(await(drafts.read(key)).text, u"after"_s);
        // A second store over the same database shares the epoch.
        ChatDraftStore other(*f.store);
        QVERIFY(!await(other.refreshEpoch()));
    }

    // Too many attachments are refused before anything is queued.
    void attachmentsValidated()
    {
        StoreFixture f;
        ChatDraftStore drafts(*f.store);
        await(drafts.refreshEpoch());
        ChatDraft many;
        for (int i = 0; i < 10; ++i)
            many.attachments.append(
                {.name = u"a"_s,
                 .fileName = u"00000000-0000-4000-8000-%1.txt"_s.arg(i, 12, 10, QLatin1Char('0')),
                 .mimeType = u"text/plain"_s,
                 .size = 1,
                 .estimatedTokens = 1});
        QVERIFY(failureOf<AttachmentException>(drafts.save(u"chat_draft:new:0"_s, many)));
        QCOMPARE(drafts.pendingWrites(), 0);
        QVERIFY(await(drafts.read(u"chat_draft:new:0"_s)).isEmpty());
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatDraftStoreTest)
#include "chat_draft_store_test.moc"
