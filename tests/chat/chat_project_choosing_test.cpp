/*
 * Runs the chat home state against a real store in a temporary directory and checks how choosing a
 * project filters the topics, moves the open chat or opens the project's editor. A Fixture fills
 * the store, starts the state and stands in for the chooser and editor dialogs with coroutines
 * that log each opening. A test opens a chat, scripts the answer and anything that happens while a
 * dialog is up, and then awaits one action of the state. Afterwards it compares filter, draft,
 * stored topics and emitted signals. Data rows use names because ids exist only once the fixture
 * is built.
 */
#include "chat/chat_home_state.h"

#include "core/chat_store.h"
#include "core/database.h"
#include "core/project_store.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

/// A started chat state over a fresh store with one provider (never called),
/// the projects "Atlas" and "Borealis", a topic outside projects and one in
/// Atlas, and a project chooser that records how it was opened, runs
/// `whileOpen` and answers `answer`.
struct Fixture
{
    // Declared first and so destroyed last, after the state that works on the files in it.
    QTemporaryDir dir;
    // Points to the instance that ChatStore hands out; the fixture does not delete it.
    ChatStore *store;
    ProviderConfig provider;
    // The ids stay 0 until the constructor stores the rows, and idOf() uses 0 for "none".
    qint64 atlas = 0;
    qint64 borealis = 0;
    qint64 loose = 0;
    qint64 inAtlas = 0;
    // Held by pointer because it can only be built once the constructor body has filled the store.
    std::unique_ptr<ChatHomeState> state;
    // Empty stands for leaving the chooser without a choice.
    std::optional<ProjectSelection> answer;
    // Runs between the opening of the chooser and its answer, to change the chat under an open
    // dialog. The closure stays in this field while its coroutine is suspended, which keeps its
    // captures alive.
    std::function<QCoro::Task<>()> whileOpen;
    // One entry for each opening, holding the hide-all flag: false when filtering, true when
    // assigning a chat.
    QList<bool> chooserOpened;
    QList<qint64> editorOpened;
    // Called while the editor counts as open, so its changes are in the store before the state
    // resumes.
    std::function<void()> whileEditing;

    Fixture()
    {
        // Replaces the shared instance, so no fixture sees the rows of an earlier one. Secrets
        // stay in memory.
        store = &ChatStore::resetInstanceForTesting(dir.path(), std::make_unique<MemorySecretStore>());
        provider.name = u"Loopback"_s;
        provider.baseUrl = u"http://127.0.0.1:9/v1"_s;
        provider.model = u"m1"_s;
        // The id has to be set before the topics are created below, because they are stored for
        // this provider.
        provider.id = await(store->saveProvider(provider, u"sk-test"_s));
        ProjectStore projects(*store);
        // A std::nullopt id creates a project and returns the new id; managed() passes an existing
        // id to rename one.
        atlas = projects.saveProject(std::nullopt, u"Atlas"_s, QString(), QString());
        borealis = projects.saveProject(std::nullopt, u"Borealis"_s, QString(), QString());
        loose = store->createTopicWithMessage(provider, provider.model, u"loose"_s, {});
        inAtlas = store->createTopicWithMessage(provider, provider.model, u"atlas"_s,
                                                {.projectId = atlas});
        state = std::make_unique<ChatHomeState>(*store, [] {});
        // Both dialogs are set before the start, so the state has them from its first load on.
        state->setProjectChooser([this](bool hideAll) { return choose(this, hideAll); });
        state->setProjectOpener([this](ChatProject project) { return edit(this, project); });
        state->start();
        // Waits for the first load and the new chat's draft, which the tests build on. QTRY_VERIFY
        // returns on failure; inside the lambda that leaves only the lambda, and the constructor
        // still runs to its end.
        [&] { QTRY_VERIFY(!state->initialLoad() && state->draftReady()); }();
    }

    // Static with an explicit `self`, so the coroutine's frame holds all it needs and does not
    // depend on the lambda that called it. The opening is logged first and the answer read last,
    // so `whileOpen` could still change the answer.
    static QCoro::Task<std::optional<ProjectSelection>> choose(Fixture *self, bool hideAll)
    {
        self->chooserOpened.append(hideAll);
        if (self->whileOpen)
            co_await self->whileOpen();
        co_return self->answer;
    }

    static QCoro::Task<> edit(Fixture *self, ChatProject project)
    {
        self->editorOpened.append(project.id);
        if (self->whileEditing)
            self->whileEditing();
        co_return;
    }

    /// Opens the stored topic `topicId` (0: a new chat in `projectId`) and types `text`.
    void openChat(qint64 topicId, std::optional<qint64> projectId, const QString &text)
    {
        // With a stored topic `projectId` is ignored, since the topic brings its own project. The
        // text is set last so that it belongs to the chat just opened.
        if (topicId)
            await(state->selectTopic(topicId));
        else
            await(state->newTopic(projectId, true));
        state->setComposerText(text);
    }

    // Reads the store and not the state, to prove that a move was saved. An unknown topic also
    // gives std::nullopt, so pass only ids that exist.
    [[nodiscard]] std::optional<qint64> projectOf(qint64 topicId) const
    {
        for (const ChatTopic &topic : store->topics()) {
            if (topic.id == topicId)
                return topic.projectId;
        }
        return std::nullopt;
    }
};

/// Row values: the fixture's topics and projects by name, 0 for none.
qint64 idOf(const Fixture &f, const QString &name)
{
    // Names not listed here, the empty one included, give 0, so a misspelt name in a row silently
    // reads as none.
    if (name == u"loose"_s)
        return f.loose;
    if (name == u"inAtlas"_s)
        return f.inAtlas;
    if (name == u"atlas"_s)
        return f.atlas;
    if (name == u"borealis"_s)
        return f.borealis;
    return 0;
}

// Turns the 0 of idOf() into std::nullopt: "" becomes a new chat outside projects, "atlas" the id
// of Atlas.
std::optional<qint64> projectNamed(const Fixture &f, const QString &name)
{
    const qint64 id = idOf(f, name);
    return id ? std::optional(id) : std::nullopt;
}

ProjectSelection selectionNamed(const Fixture &f, const QString &name)
{
    // The two choices that are no project are taken first; idOf() would turn their names into
    // project 0.
    if (name == u"all"_s)
        return ProjectSelection::allChats();
    if (name == u"ungrouped"_s)
        return ProjectSelection::ungrouped();
    return ProjectSelection::project(idOf(f, name));
}

} // namespace

class ChatProjectChoosingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    void filterApplied_data()
    {
        // An empty topic means a new chat, and only then does `newChatProject` say where it
        // starts.
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("newChatProject");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("movesToNewChat");
        // The topic in Atlas is also part of all chats, so it may stay open.
        QTest::newRow("all chats over a project's topic") << "inAtlas"
                                                          << ""
                                                          << "all" << false;
        QTest::newRow("the topic's own project") << "inAtlas"
                                                 << ""
                                                 << "atlas" << false;
        QTest::newRow("another project over a project's topic") << "inAtlas"
                                                                << ""
                                                                << "borealis" << true;
        QTest::newRow("ungrouped over a project's topic") << "inAtlas"
                                                          << ""
                                                          << "ungrouped" << true;
        QTest::newRow("ungrouped over a loose topic") << "loose"
                                                      << ""
                                                      << "ungrouped" << false;
        QTest::newRow("a project over a new chat") << ""
                                                   << ""
                                                   << "atlas" << true;
        // Here the chat does move, unlike the stored topic in the first row: an unsent chat has to
        // follow the place that new chats get under the filter, and that is no longer Atlas.
        QTest::newRow("all chats over a project's new chat") << ""
                                                             << "atlas"
                                                             << "all" << true;
        QTest::newRow("the new chat's own project") << ""
                                                    << "atlas"
                                                    << "atlas" << false;
    }

    // The filter's choice becomes the chat's filter and stays; choosing another place than the
    // open chat's starts the new chat of that place with the unsent text; new chats then go
    // into the filter's project.
    void filterApplied()
    {
        QFETCH(QString, topic);
        QFETCH(QString, newChatProject);
        QFETCH(QString, choice);
        QFETCH(bool, movesToNewChat);
        Fixture f;
        f.openChat(idOf(f, topic), projectNamed(f, newChatProject), u"unsent"_s);
        // Taken before the choice, to prove later that the same topic, or still none, is open.
        const std::optional<qint64> topicBefore = f.state->topic() ? std::optional(f.state->topic()->id)
                                                                   : std::nullopt;
        const ProjectSelection selection = selectionNamed(f, choice);
        f.answer = selection;
        // The spies start after the chat was opened, so they count only what the choice causes.
        QSignalSpy filters(f.state.get(), &ChatHomeState::projectFilterChanged);
        QSignalSpy drawer(f.state.get(), &ChatHomeState::topicDrawerRequested);

        // The applied selection is returned; a refused or abandoned one would give std::nullopt.
        QCOMPARE(await(f.state->chooseProjects(false)), std::optional(selection));
        QCOMPARE(f.chooserOpened, QList<bool>{false});
        QCOMPARE(f.state->projectFilter(), selection);
        // The filter starts at all chats, so choosing that again is no change and must not be
        // signalled.
        QCOMPARE(filters.size(), selection == ProjectSelection::allChats() ? 0 : 1);
        // The drawer makes way for the chooser and comes back afterwards: first false, then true.
        QCOMPARE(drawer.size(), 2);
        QCOMPARE(drawer.at(0).first().toBool(), false);
        QCOMPARE(drawer.at(1).first().toBool(), true);
        QCOMPARE(f.state->composerText(), u"unsent"_s);
        if (movesToNewChat) {
            QVERIFY(!f.state->topic());
            QCOMPARE(f.state->draftProjectId(), selection.projectId);
            // The new chat keeps provider and model along with the text, so the user can send
            // without choosing them again.
            QCOMPARE(f.state->selectedProviderId(), std::optional(f.provider.id));
            QCOMPARE(f.state->selectedModel(), std::optional(f.provider.model));
        } else {
            QCOMPARE(f.state->topic() ? std::optional(f.state->topic()->id) : std::nullopt, topicBefore);
        }
        // Filtering must not move stored topics: the one in Atlas stays there, and each other one
        // stays without a project.
        for (const ChatTopic &stored : f.store->topics())
            QCOMPARE(stored.projectId, stored.id == f.inAtlas ? std::optional(f.atlas) : std::nullopt);

        // A reload must not reset the filter, and the new chat after it, opened without naming a
        // project, has to take its project from that filter.
        await(f.state->load());
        QCOMPARE(f.state->projectFilter(), selection);
        await(f.state->newTopic());
        QCOMPARE(f.state->draftProjectId(), selection.projectId);
    }

    void filterRefused_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::newRow("import running") << "busy";
        QTest::newRow("target's draft kept") << "draft kept";
        QTest::newRow("chooser left") << "none";
    }

    // A busy chat, a kept draft in the target or going back leave the filter and the chat as
    // they were; only the busy chat is told why.
    void filterRefused()
    {
        QFETCH(QString, refusal);
        Fixture f;
        // Leaves a typed draft behind in Atlas. The next call opens a second draft outside
        // projects, which is the one the choice would move onto the first.
        f.openChat(0, f.atlas, u"waiting in atlas"_s);
        f.openChat(0, std::nullopt, u"to move"_s);
        // Answers no to replacing the draft in Atlas. With that answer the whole choice has to be
        // given up, filter included.
        f.state->setReplaceDraftConfirm([]() -> QCoro::Task<bool> { co_return false; });
        if (refusal != u"none"_s)
            f.answer = ProjectSelection::project(f.atlas);
        // The import starts only once the chooser is open, so a check made before opening it would
        // not be enough to refuse.
        if (refusal == u"busy"_s) {
            f.whileOpen = [&f]() -> QCoro::Task<> {
                f.state->setImporting(true);
                co_return;
            };
        }
        QSignalSpy notices(f.state.get(), &ChatHomeState::notice);
        // The request to hide the drawer comes before the outcome is known, so every row counts at
        // least one.
        QSignalSpy drawer(f.state.get(), &ChatHomeState::topicDrawerRequested);

        QCOMPARE(await(f.state->chooseProjects(false)), std::nullopt);
        QCOMPARE(f.state->projectFilter(), ProjectSelection::allChats());
        QCOMPARE(f.state->draftProjectId(), std::nullopt);
        QCOMPARE(f.state->composerText(), u"to move"_s);
        QCOMPARE(notices.size(), refusal == u"busy"_s ? 1 : 0);
        // The notice carries the key of the text, not the translated text.
        if (refusal == u"busy"_s)
            QCOMPARE(notices.first().first().toString(), u"i18n.stop_the_current_response_before"_s);
        // Going back still reloads and brings the drawer back; a refusal does not.
        QCOMPARE(drawer.size(), refusal == u"none"_s ? 2 : 1);
    }

    void assigned_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("newChatProject");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        QTest::newRow("loose topic into a project") << "loose"
                                                    << ""
                                                    << "typed"
                                                    << "borealis";
        QTest::newRow("project's topic out of projects") << "inAtlas"
                                                         << ""
                                                         << "typed"
                                                         << "ungrouped";
        // Nothing is typed here, so the composer has to stay empty after the move.
        QTest::newRow("project's topic to another") << "inAtlas"
                                                    << ""
                                                    << ""
                                                    << "borealis";
        QTest::newRow("new chat with text into a project") << ""
                                                           << ""
                                                           << "typed"
                                                           << "atlas";
        // An empty draft moves as well; there need not be any content for the new chat to change
        // its project.
        QTest::newRow("new chat with nothing typed") << ""
                                                     << ""
                                                     << ""
                                                     << "atlas";
        QTest::newRow("project's new chat out of projects") << ""
                                                            << "atlas"
                                                            << "typed"
                                                            << "ungrouped";
    }

    // The open topic moves in the store and stays open; a new chat moves with its composer's
    // content; the filter then shows the chosen place.
    void assigned()
    {
        QFETCH(QString, topic);
        QFETCH(QString, newChatProject);
        QFETCH(QString, text);
        QFETCH(QString, target);
        Fixture f;
        f.openChat(idOf(f, topic), projectNamed(f, newChatProject), text);
        const ProjectSelection selection = selectionNamed(f, target);
        f.answer = selection;

        await(f.state->assignCurrentProject());
        // The chooser opens with the "all chats" entry hidden, because a chat can be put into a
        // project or outside projects but not into all chats.
        QCOMPARE(f.chooserOpened, QList<bool>{true});
        QCOMPARE(f.state->projectFilter(), selection);
        // Covers both cases, the project of an open topic and that of an unsent chat.
        QCOMPARE(f.state->currentProjectId(), selection.projectId);
        QCOMPARE(f.state->composerText(), text);
        // Moving a new chat must not turn it into a stored topic.
        if (topic.isEmpty()) {
            QVERIFY(!f.state->topic());
        } else {
            // The same topic is still open, and the store agrees with what the state reports.
            QCOMPARE(f.state->topic()->id, idOf(f, topic));
            QCOMPARE(f.projectOf(idOf(f, topic)), selection.projectId);
        }
    }

    void assignRefused_data()
    {
        QTest::addColumn<QString>("refusal");
        // Tells the two busy checks apart: 0 means refused before the chooser opened, 1 means
        // refused with its answer in hand.
        QTest::addColumn<int>("chooserOpened");
        QTest::addColumn<bool>("failureNotice");
        QTest::newRow("busy before") << "busy before" << 0 << false;
        QTest::newRow("busy after the choice") << "busy after" << 1 << false;
        QTest::newRow("topic switched meanwhile") << "switched" << 1 << false;
        QTest::newRow("chooser left") << "none" << 1 << false;
        QTest::newRow("store refuses") << "store" << 1 << true;
    }

    // Nothing moves and the filter stays when the chat is busy, when another topic was opened
    // meanwhile or when nothing was chosen; a store failure is reported.
    void assignRefused()
    {
        QFETCH(QString, refusal);
        QFETCH(int, chooserOpened);
        QFETCH(bool, failureNotice);
        Fixture f;
        f.openChat(f.loose, std::nullopt, QString());
        // Every other row chooses Atlas, so in those rows only the refusal itself can keep the
        // topic in place.
        if (refusal != u"none"_s)
            f.answer = ProjectSelection::project(f.atlas);
        if (refusal == u"busy before"_s)
            f.state->setImporting(true);
        if (refusal == u"busy after"_s) {
            f.whileOpen = [&f]() -> QCoro::Task<> {
                f.state->setImporting(true);
                co_return;
            };
        }
        // Awaiting the switch makes the other topic the open one before the answer arrives. That
        // the loose topic is still without a project then shows that the choice was not applied to
        // the topic the chooser was opened for.
        if (refusal == u"switched"_s)
            f.whileOpen = [&f]() -> QCoro::Task<> { co_await f.state->selectTopic(f.inAtlas); };
        // The trigger aborts any statement that sets a topic's project, so the move fails inside
        // the database while other updates of topics still work.
        if (refusal == u"store"_s)
            f.store->db().execute("CREATE TRIGGER fail BEFORE UPDATE OF project_id ON topics "
                                  "BEGIN SELECT RAISE(ABORT, 'forced'); END");
        QSignalSpy notices(f.state.get(), &ChatHomeState::notice);

        await(f.state->assignCurrentProject());
        QCOMPARE(f.chooserOpened.size(), chooserOpened);
        QCOMPARE(f.projectOf(f.loose), std::nullopt);
        QCOMPARE(f.projectOf(f.inAtlas), std::optional(f.atlas));
        QCOMPARE(f.state->projectFilter(), ProjectSelection::allChats());
        // A busy chat gives no notice here, unlike in filterRefused(); only the store's failure
        // does.
        QCOMPARE(notices.size(), failureNotice ? 1 : 0);
        if (failureNotice)
            QCOMPARE(notices.first().first().toString(), u"i18n.project_operation_failed"_s);
    }

    // A new chat whose provider was added after the start has no model chosen; it keeps none
    // when it moves into a project, so its messages go to the provider's default model rather
    // than to a model named "".
    void movedDraftKeepsNoModel()
    {
        // Fixture cannot be used, because it saves its provider before the state starts. Here the
        // first draft has to be created while no provider exists.
        QTemporaryDir dir;
        ChatStore &store =
            ChatStore::resetInstanceForTesting(dir.path(), std::make_unique<MemorySecretStore>());
        const qint64 project = ProjectStore(store).saveProject(std::nullopt, u"Atlas"_s, {}, {});
        ChatHomeState state(store, [] {});
        state.setProjectChooser([project](bool) -> QCoro::Task<std::optional<ProjectSelection>> {
            co_return ProjectSelection::project(project);
        });
        state.start();
        QTRY_VERIFY(!state.initialLoad() && state.draftReady());
        ProviderConfig provider;
        provider.name = u"Loopback"_s;
        provider.baseUrl = u"http://127.0.0.1:9/v1"_s;
        provider.model = u"m1"_s;
        // Saved only after the draft is ready. The reload that follows makes the provider known to
        // the state but leaves the draft without a chosen model.
        await(store.saveProvider(provider, u"sk-test"_s));
        await(state.load());
        QCOMPARE(await(state.chooseProjects(false)), ProjectSelection::project(project));
        QCOMPARE(state.draftProjectId(), std::optional(project));
        // It has to be std::nullopt and not an optional holding "", which would count as a chosen
        // model.
        QCOMPARE(state.selectedModel(), std::nullopt);
        await(state.newTopic());
        // Once a new chat is opened the stored selection names "m1", so the missing choice was
        // resolved to the provider's default.
        QCOMPARE(store.lastChatSelection()->model, u"m1"_s);
    }

    void managed_data()
    {
        QTest::addColumn<QString>("chat");
        QTest::addColumn<bool>("opens");
        QTest::newRow("project's topic") << "topic" << true;
        QTest::newRow("project's new chat") << "new chat" << true;
        QTest::newRow("project deleted behind the screen") << "deleted" << false;
    }

    // The project bar opens the editor of the chat's project and reloads after it closed, so
    // its edits show; a project that no longer exists opens nothing.
    void managed()
    {
        QFETCH(QString, chat);
        QFETCH(bool, opens);
        Fixture f;
        if (chat == u"topic"_s)
            f.openChat(f.inAtlas, std::nullopt, QString());
        else
            f.openChat(0, f.atlas, QString());
        // Deletes the row directly in the database, behind the state's back, so the state still
        // takes Atlas for the chat's project when the editor is requested. This row starts from
        // the new chat in Atlas, like the one before it.
        if (chat == u"deleted"_s)
            f.store->db().run("DELETE FROM projects WHERE id = ?1", f.atlas);
        // Passing the existing id renames the project while the editor is open. The state can show
        // the new name only if it reloads after the editor has closed, not before.
        f.whileEditing = [&f] {
            ProjectStore(*f.store).saveProject(f.atlas, u"Atlas renamed"_s, QString(), QString());
        };

        await(f.state->manageCurrentProject());
        QCOMPARE(f.editorOpened, opens ? QList<qint64>{f.atlas} : QList<qint64>{});
        if (opens) {
            // Looks in the state's own list, not in the store, because the store would have the
            // new name even without a reload.
            const auto renamed = std::find_if(
                f.state->projects().cbegin(), f.state->projects().cend(),
                [&](const ChatProject &project) { return project.id == f.atlas; });
            QCOMPARE(renamed->name, u"Atlas renamed"_s);
        }
    }
};

// The test class is declared in this source file, so its generated meta-object code has to be
// included at the end, where the class is complete.
TALVANE_TEST_GUILESS_MAIN(ChatProjectChoosingTest)
#include "chat_project_choosing_test.moc"
