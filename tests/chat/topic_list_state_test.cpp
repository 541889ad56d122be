#include "chat/topic_list_state.h"

#include "agent/agent_runner.h"
#include "agent/agent_store.h"
#include "agent/agent_task.h"
#include "chat/project_selection.h"
#include "core/app_preferences.h"
#include "core/chat_store.h"
#include "core/database.h"
#include "core/project_store.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

/// A store with one provider, two projects (1 "Alpha", 2 "Beta") and topics
/// written row by row, so that their times and pins are exact.
struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<ChatStore> store = std::make_unique<ChatStore>(
        dir.path(), std::make_unique<MemorySecretStore>());
    TopicListState state{*store};

    Fixture()
    {
        store->db().execute("INSERT INTO providers(id, name, protocol, base_url, model) VALUES"
                            "(1, 'OpenAI', 'openai_chat', 'https://api.openai.com/v1', 'gpt')");
        store->db().execute("INSERT INTO projects(id, name) VALUES (1, 'Alpha'), (2, 'Beta')");
    }

    qint64 topic(const QString &title, qint64 updatedAt, std::optional<qint64> project = {},
                 qint64 pinnedAt = 0, std::optional<qint64> provider = 1)
    {
        store->db().run(
            "INSERT INTO topics(title, provider_id, model, updated_at, project_id, pinned_at) "
            "VALUES (?1, ?2, 'gpt', ?3, ?4, ?5)",
            title, provider, updatedAt, project, pinnedAt);
        return store->db().lastInsertRowId();
    }

    qint64 message(qint64 topicId, const QString &content)
    {
        store->db().run(
            "INSERT INTO messages(topic_id, role, content, created_at) VALUES (?1, 'user', ?2, 1)",
            topicId, content);
        return store->db().lastInsertRowId();
    }

    QStringList titles() const
    {
        QStringList out;
        for (const ChatTopic &t : state.visibleTopics())
            out.append(t.title);
        return out;
    }

    void start(const ProjectSelection &selection = {})
    {
        state.setSelection(selection);
        state.setRevision(TopicListState::topicRevision(store->topics(), store->providers(),
                                                        ProjectStore(*store).projects()));
    }

    /// Types `text` and runs the search at once instead of after the debounce.
    void search(const QString &text)
    {
        state.setSearchText(text);
        await(state.searchHistory());
    }
};

} // namespace

class TopicListStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // The filter keeps store order (pinned first, newest pin first, then newest update) and
    // selects all chats, the chats outside projects or one project's chats.
    void filterKeepsStoreOrder_data()
    {
        QTest::addColumn<ProjectSelection>("selection");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("filterName");
        QTest::newRow("all") << ProjectSelection::allChats()
                             << QStringList{u"pin new"_s, u"pin old"_s, u"a2"_s, u"loose"_s, u"a1"_s}
                             << u"All Chats"_s;
        QTest::newRow("ungrouped") << ProjectSelection::ungrouped()
                                   << QStringList{u"pin old"_s, u"loose"_s} << u"Ungrouped Chats"_s;
        QTest::newRow("project") << ProjectSelection::project(1)
                                 << QStringList{u"pin new"_s, u"a2"_s, u"a1"_s} << u"Alpha"_s;
        QTest::newRow("empty project") << ProjectSelection::project(2) << QStringList{} << u"Beta"_s;
        QTest::newRow("unknown project") << ProjectSelection::project(9) << QStringList{} << QString();
    }
    void filterKeepsStoreOrder()
    {
        QFETCH(ProjectSelection, selection);
        QFETCH(QStringList, titles);
        QFETCH(QString, filterName);
        Fixture f;
        f.topic(u"a1"_s, 100, 1);
        f.topic(u"loose"_s, 200);
        f.topic(u"a2"_s, 300, 1);
        f.topic(u"pin old"_s, 50, {}, 1000);
        f.topic(u"pin new"_s, 10, 1, 2000);
        f.start(selection);
        QCOMPARE(f.titles(), titles);
        QCOMPARE(f.state.filterName(), filterName);
    }

    // The subtitle names the pin, the project, the provider (or a deleted service) and the model.
    void subtitle()
    {
        Fixture f;
        const qint64 plain = f.topic(u"plain"_s, 1);
        const qint64 pinned = f.topic(u"pinned"_s, 2, 1, 5);
        const qint64 orphan = f.topic(u"orphan"_s, 3, 2, 0, std::nullopt);
        f.start();
        const auto find = [&](qint64 id) {
            return *std::find_if(f.state.topics().cbegin(), f.state.topics().cend(),
                                 [&](const ChatTopic &t) { return t.id == id; });
        };
        QCOMPARE(f.state.subtitle(find(plain)), u"OpenAI · gpt"_s);
        QCOMPARE(f.state.subtitle(find(pinned)),
                 T(u"i18n.pinned_chat"_s) + u" · Alpha · OpenAI · gpt"_s);
        QCOMPARE(f.state.subtitle(find(orphan)),
                 u"Beta · "_s + T(u"i18n.service_deleted"_s) + u" · gpt"_s);
    }

    // Renaming or deleting a provider or renaming a project changes no topic, but the chat's
    // next revision does reload the list, so its subtitles name them as they are now.
    void subtitleFollowsProviders()
    {
        Fixture f;
        f.topic(u"chat"_s, 1, 2);
        f.start();
        QCOMPARE(f.state.subtitle(f.state.topics().constFirst()), u"Beta · OpenAI · gpt"_s);
        ProjectStore(*f.store).saveProject(2, u"Gamma"_s, QString(), QString());
        f.start();
        QCOMPARE(f.state.subtitle(f.state.topics().constFirst()), u"Gamma · OpenAI · gpt"_s);
        f.store->db().execute("UPDATE topics SET project_id = NULL");
        f.start();
        QCOMPARE(f.state.subtitle(f.state.topics().constFirst()), u"OpenAI · gpt"_s);

        ProviderConfig renamed = *f.store->provider(1);
        renamed.name = u"OpenAI Two"_s;
        await(f.store->saveProvider(renamed, std::nullopt));
        f.start();
        QCOMPARE(f.state.subtitle(f.state.topics().constFirst()), u"OpenAI Two · gpt"_s);

        await(f.store->deleteProvider(1));
        f.start();
        QCOMPARE(f.state.subtitle(f.state.topics().constFirst()),
                 T(u"i18n.service_deleted"_s) + u" · gpt"_s);
    }

    // Hits come one per matching message, title-only hits carry no message, excerpts are cut
    // around the hit, and wildcards, brackets and quotes match only themselves.
    void searchMatchesLiterally_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("excerpts");
        QTest::newRow("percent") << u"50%"_s << QStringList{u"save 50% now"_s};
        QTest::newRow("underscore") << u"a_b"_s << QStringList{u"snake a_b"_s};
        QTest::newRow("bracket") << u"[x]"_s << QStringList{u"list [x] done"_s};
        QTest::newRow("quotes") << u"it's \"q\""_s << QStringList{u"it's \"q\" here"_s};
        QTest::newRow("backslash") << u"C:\\t"_s << QStringList{u"path C:\\temp"_s};
        QTest::newRow("title only") << u"Lisbon"_s << QStringList{u"Trip to Lisbon"_s};
        QTest::newRow("case-insensitive ascii")
            << u"SAVE"_s << QStringList{u"save 50 now"_s, u"save 50% now"_s};
        QTest::newRow("spaces trimmed") << u"  a_b  "_s << QStringList{u"snake a_b"_s};
    }
    void searchMatchesLiterally()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, excerpts);
        Fixture f;
        const qint64 trip = f.topic(u"Trip to Lisbon"_s, 1);
        f.message(trip, u"save 50% now"_s);
        f.message(trip, u"save 50 now"_s);
        f.message(trip, u"snake a_b"_s);
        f.message(trip, u"snake axb"_s);
        f.message(trip, u"list [x] done"_s);
        f.message(trip, u"it's \"q\" here"_s);
        f.message(trip, u"path C:\\temp"_s);
        f.start();
        f.search(query);
        QVERIFY(!f.state.searching());
        QStringList got;
        for (const HistoryMatch &hit : f.state.hits()) {
            got.append(hit.excerpt);
            QCOMPARE(hit.messageId.has_value(), hit.excerpt != u"Trip to Lisbon"_s);
        }
        QCOMPARE(got, excerpts);
    }

    // A hit deep in a long message shows an excerpt starting 35 characters before it with
    // ellipses at both cut ends; hits stay within the filter.
    void excerptAndFilter()
    {
        Fixture f;
        const qint64 inProject = f.topic(u"in"_s, 2, 1);
        const qint64 outside = f.topic(u"out"_s, 1);
        const QString text = QString(499, u'x') + u"needle"_s + QString(400, u'y');
        const qint64 deep = f.message(inProject, text);
        f.message(outside, u"needle outside"_s);
        f.start(ProjectSelection::project(1));
        f.search(u"needle"_s);
        QCOMPARE(f.state.hits().size(), 1);
        const HistoryMatch &hit = f.state.hits().first();
        QCOMPARE(hit.messageId, deep);
        QCOMPARE(hit.excerpt, u"…"_s + text.mid(499 - 35, 160) + u"…"_s);
        f.state.setSelection(ProjectSelection::ungrouped());
        QTRY_COMPARE(f.state.hits().value(0).topic.id, outside);
        QCOMPARE(f.state.hits().size(), 1);
    }

    // Typing two letters less than 250 ms apart runs one search, for both letters; a text of
    // spaces shows the topics; clearing shows the topics at once.
    void debounce()
    {
        Fixture f;
        f.message(f.topic(u"t"_s, 1), u"ab and a"_s);
        f.start();
        QElapsedTimer clock;
        clock.start();
        f.state.setSearchText(u"a"_s);
        QTest::qWait(150);
        f.state.setSearchText(u"ab"_s);
        QVERIFY(f.state.showsSearch() && f.state.searching());
        QTest::qWait(180);
        QVERIFY2(f.state.searching() || clock.elapsed() >= 400, "searched before the pause");
        QTRY_VERIFY(!f.state.searching());
        QCOMPARE(f.state.hits().size(), 1);
        f.state.setSearchText(u"   "_s);
        QVERIFY(!f.state.showsSearch());
        QCOMPARE(f.state.visibleTopics().size(), 1);
        QTRY_VERIFY(f.state.hits().isEmpty());
    }

    // A result of an older text is dropped: the hits are those of the last text.
    void staleResultDropped()
    {
        Fixture f;
        const qint64 t = f.topic(u"t"_s, 1);
        f.message(t, u"alpha"_s);
        f.message(t, u"beta one"_s);
        f.message(t, u"beta two"_s);
        f.start();
        f.state.setSearchText(u"alpha"_s);
        QCoro::Task<> first = f.state.searchHistory();
        f.state.setSearchText(u"beta"_s);
        await(f.state.searchHistory());
        await(std::move(first));
        QCOMPARE(f.state.hits().size(), 2);
        QVERIFY(f.state.hits().first().excerpt.startsWith(u"beta"_s));
    }

    // A failing search keeps the previous hits and shows the error line.
    void searchFailureKeepsHits()
    {
        Fixture f;
        f.message(f.topic(u"t"_s, 1), u"alpha"_s);
        f.start();
        f.search(u"alpha"_s);
        QCOMPARE(f.state.hits().size(), 1);
        f.store->db().execute("ALTER TABLE messages RENAME TO messages_gone");
        f.search(u"alph"_s);
        QCOMPARE(f.state.errorText(), T(u"i18n.project_operation_failed"_s));
        QCOMPARE(f.state.hits().size(), 1);
        QVERIFY(!f.state.searching());
    }

    // Pin puts a topic first, unpin returns it to its update-time place; renaming to the same
    // title moves it to the top of the unpinned topics; a blank rename changes nothing; every
    // change asks the chat to reload.
    void pinAndRename()
    {
        Fixture f;
        const qint64 old = f.topic(u"old"_s, 100);
        f.topic(u"new"_s, 200);
        f.start();
        QSignalSpy reloads(&f.state, &TopicListState::topicsChanged);
        const auto topicNamed = [&](const QString &title) {
            return *std::find_if(f.state.topics().cbegin(), f.state.topics().cend(),
                                 [&](const ChatTopic &t) { return t.title == title; });
        };
        f.state.pin(topicNamed(u"old"_s));
        QCOMPARE(f.titles(), (QStringList{u"old"_s, u"new"_s}));
        QCOMPARE(f.state.actions(topicNamed(u"old"_s)).first().labelKey, u"i18n.unpin_chat"_s);
        f.state.pin(topicNamed(u"old"_s));
        QCOMPARE(f.titles(), (QStringList{u"new"_s, u"old"_s}));
        f.state.rename(topicNamed(u"old"_s), u"   "_s);
        QCOMPARE(f.titles(), (QStringList{u"new"_s, u"old"_s}));
        f.state.rename(topicNamed(u"old"_s), u"  old  "_s);
        QCOMPARE(f.titles(), (QStringList{u"old"_s, u"new"_s}));
        QCOMPARE(f.state.topics().first().id, old);
        QCOMPARE(reloads.size(), 3);
    }

    // Moving with the ungrouped choice takes a topic out of its project, so the project's
    // filter no longer lists it.
    void moveOutOfProject()
    {
        Fixture f;
        const qint64 id = f.topic(u"t"_s, 1, 1);
        f.message(id, u"m"_s);
        f.start(ProjectSelection::project(1));
        QCOMPARE(f.titles(), QStringList{u"t"_s});
        f.state.move(f.state.visibleTopics().first(), ProjectSelection::ungrouped());
        QVERIFY(f.titles().isEmpty());
        QCOMPARE(f.store->topics().first().projectId, std::nullopt);
    }

    // The topic whose reply runs has no move entry, is not moved and cannot be deleted.
    void busyTopicIsProtected()
    {
        Fixture f;
        const qint64 busy = f.topic(u"busy"_s, 1, 1);
        f.start();
        f.state.setBusyTopicId(busy);
        const ChatTopic topic = f.state.topics().first();
        QStringList values;
        for (const TopicAction &action : f.state.actions(topic))
            values.append(action.value);
        QCOMPARE(values, (QStringList{u"pin"_s, u"rename"_s, u"delete"_s}));
        QSignalSpy notices(&f.state, &TopicListState::notice);
        QVERIFY(!f.state.move(topic, ProjectSelection::ungrouped()));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), u"i18n.stop_the_current_response_before"_s);
        QCOMPARE(f.store->topics().first().projectId, 1);
        QVERIFY(!f.state.remove(topic));
        QCOMPARE(f.store->topics().size(), 1);
        f.state.setBusyTopicId(std::nullopt);
        QVERIFY(f.state.remove(topic));
        QVERIFY(f.state.topics().isEmpty());
    }

    // The topic of the running agent task cannot be deleted; once the run has stopped it can.
    void agentTopicIsProtected()
    {
        QTemporaryDir dir;
        ChatStore &store = ChatStore::resetInstanceForTesting(dir.path(),
                                                              std::make_unique<MemorySecretStore>());
        AppPreferences::instance().setAgentEnabled(true);
        const auto modeOff = qScopeGuard([] { AppPreferences::instance().setAgentEnabled(false); });
        FakeHttpServer server;
        QVERIFY(server.listen());
        ProviderConfig provider{
            .name = u"Loopback"_s, .baseUrl = server.baseUrl() + u"/v1"_s, .model = u"m"_s};
        provider.id = await(store.saveProvider(provider, u"sk-test"_s));
        const qint64 topicId = store.createTopicWithMessage(provider, u"m"_s, u"Research alpha"_s, {});
        AgentTask::Start start;
        start.endpoint = provider.baseUrl;
        start.goal = u"Research alpha"_s;
        start.model = u"m"_s;
        start.providerId = provider.id;
        start.providerName = provider.name;
        start.topicId = topicId;
        start.userMessageId = store.messages(topicId).constFirst().id;
        const auto task = std::make_shared<AgentTask>(AgentTask::create(start));
        server.enqueue(FakeResponse::stall());
        AgentRunner runner{AgentStore(store)};
        QCoro::Task<> running = runner.run(task);
        QVERIFY(server.waitForRequests(1));
        TopicListState state(store);
        state.setRevision(1);
        const ChatTopic topic = state.topics().first();
        QVERIFY(!state.canDelete(topic.id));
        QVERIFY(!state.remove(topic));
        QCOMPARE(store.topics().size(), 1);
        runner.pause();
        await(std::move(running));
        QVERIFY(state.remove(topic));
        QVERIFY(store.topics().isEmpty());
    }

    // A failing pin or move shows the error line; a failing rename or delete is reported as a
    // notice; after a failing move, rename or delete the list is reloaded from the store.
    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("trigger");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<bool>("reloaded");
        QTest::newRow("pin") << u"pin"_s << QByteArray("BEFORE UPDATE OF pinned_at ON topics") << false
                             << false;
        QTest::newRow("move") << u"move"_s << QByteArray("BEFORE UPDATE OF project_id ON topics")
                              << false << true;
        QTest::newRow("rename") << u"rename"_s << QByteArray("BEFORE UPDATE OF title ON topics") << true
                                << true;
        QTest::newRow("delete") << u"delete"_s << QByteArray("BEFORE DELETE ON messages") << true
                                << true;
    }
    void failuresAreReported()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, trigger);
        QFETCH(bool, notice);
        QFETCH(bool, reloaded);
        Fixture f;
        const qint64 id = f.topic(u"t"_s, 1);
        f.message(id, u"m"_s);
        f.start();
        f.store->db().execute(
            ("CREATE TRIGGER fail " + trigger + " BEGIN SELECT RAISE(ABORT, 'forced'); END")
                .toStdString());
        // Another change behind the list's back shows that a failure reloads it.
        f.topic(u"other"_s, 2);
        QSignalSpy notices(&f.state, &TopicListState::notice);
        QSignalSpy reloads(&f.state, &TopicListState::topicsChanged);
        const ChatTopic topic = f.state.topics().first();
        if (operation == u"pin"_s)
            f.state.pin(topic);
        else if (operation == u"move"_s)
            f.state.move(topic, ProjectSelection::project(1));
        else if (operation == u"rename"_s)
            f.state.rename(topic, u"renamed"_s);
        else
            QVERIFY(f.state.remove(topic));
        QCOMPARE(notices.size(), notice ? 1 : 0);
        QCOMPARE(f.state.errorText().has_value(), !notice);
        if (notice)
            QCOMPARE(notices.first().first().toString(), u"i18n.project_operation_failed"_s);
        QCOMPARE(reloads.size(), reloaded ? 1 : 0);
        QCOMPARE(f.state.topics().size(), reloaded ? 2 : 1);
        QCOMPARE(f.store->topics().size(), 2);
    }
};

TALVANE_TEST_GUILESS_MAIN(TopicListStateTest)
#include "topic_list_state_test.moc"
