#include "agent/agent_store.h"
#include "core/chat_store.h"
#include "core/database.h"
#include "core/project_store.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QDirIterator>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace talvane;
using namespace talvane::test;

class AgentStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void completedTaskWritesItsAnswerOnce();
    void newerMessageOrChangedRowRefusesSave();
    void listsSkipUnreadableRowsAndForTopicTakesNewest();
    void artifactNames_data();
    void artifactNames();
    void artifactFilesAndSources();
    void refineLimitsAndChange();
    void notesAndDelete();

private:
    std::shared_ptr<AgentTask> newTask(std::optional<qint64> project = std::nullopt);

    std::unique_ptr<QTemporaryDir> m_dir;
    ChatStore *m_chat = nullptr;
    std::unique_ptr<AgentStore> m_store;
    ProviderConfig m_provider;
};

void AgentStoreTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_chat = &ChatStore::resetInstanceForTesting(m_dir->path(), std::make_unique<MemorySecretStore>());
    m_store = std::make_unique<AgentStore>(*m_chat, m_dir->path() + u"/agent"_s);
    m_provider = ProviderConfig();
    m_provider.name = u"P"_s;
    m_provider.baseUrl = u"https://api.example.com/v1"_s;
    m_provider.model = u"m"_s;
    m_provider.id = await(m_chat->saveProvider(m_provider, u"k"_s));
}

std::shared_ptr<AgentTask> AgentStoreTest::newTask(std::optional<qint64> project)
{
    NewTopicOptions options;
    options.projectId = project;
    const qint64 topic = m_chat->createTopicWithMessage(m_provider, u"m"_s, u"goal"_s, options);
    AgentTask::Start start;
    start.goal = u"goal"_s;
    start.model = u"m"_s;
    start.providerId = m_provider.id;
    start.projectId = project;
    start.topicId = topic;
    start.userMessageId = m_chat->messages(topic).constFirst().id;
    return std::make_shared<AgentTask>(AgentTask::create(start));
}

// A completed task's save inserts its answer with its sources once; saving
// again finds the answer and inserts nothing.
void AgentStoreTest::completedTaskWritesItsAnswerOnce()
{
    auto task = newTask();
    task->status = u"completed"_s;
    task->answer = u"The answer."_s;
    task->sources.push_back(Json{{"label", "https://a.example/"},
                                 {"title", "A"},
                                 {"url", "https://a.example/"},
                                 {"excerpt", "e"}});
    task->sources.push_back(
        Json{{"documentId", 7}, {"chunk", 1}, {"label", "K7-2"}, {"title", "Doc"}, {"excerpt", "x"}});
    m_store->save(*task);
    QVERIFY(task->answerMessageId);
    m_store->save(*task);
    const QList<ChatMessage> messages = m_chat->messages(*task->topicId);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.last().id, *task->answerMessageId);
    QCOMPARE(messages.last().role, u"assistant"_s);
    QCOMPARE(messages.last().searchSources.size(), 1);
    QCOMPARE(messages.last().knowledgeSources.constFirst().label(), u"K7-2"_s);
    QCOMPARE(messages.last().inputTokens, std::optional<qint64>(0));

    // A task without a topic is stored without any chat message.
    auto loose = std::make_shared<AgentTask>(*task);
    loose->id = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;
    loose->topicId.reset();
    loose->answerMessageId.reset();
    m_store->save(*loose);
    QVERIFY(!loose->answerMessageId);
    QCOMPARE(m_store->tasks().size(), 2);
}

// The chat checks: a newer message after the user message, a changed stored
// row, or a moved project refuse the save and keep the answer id.
void AgentStoreTest::newerMessageOrChangedRowRefusesSave()
{
    auto task = newTask();
    m_store->save(*task);
    m_chat->addMessage(*task->topicId, u"user"_s, u"later"_s, u"m"_s, m_provider);
    task->status = u"completed"_s;
    QVERIFY_THROWS_EXCEPTION(StateError, m_store->save(*task));
    QVERIFY(!task->answerMessageId);
    QCOMPARE(m_chat->messages(*task->topicId).size(), 2);

    auto other = newTask();
    m_store->save(*other);
    AgentTask expected = *other;
    expected.answer = u"changed"_s;
    try {
        m_store->save(*other, expected);
        QFAIL("a changed row must refuse the save");
    } catch (const StateError &e) {
        QCOMPARE(e.message(), u"i18n.agent_chat_changed"_s);
    }
    other->projectId = 99;
    QVERIFY_THROWS_EXCEPTION(StateError, m_store->save(*other));

    // The stop of such a run is still recorded on its row alone.
    task->status = u"failed"_s;
    task->errorCode = u"i18n.agent_chat_changed"_s;
    QVERIFY(m_store->saveStopped(*task));
    QCOMPARE(m_store->forTopic(*task->topicId).value(*task->userMessageId).status, u"failed"_s);
    m_chat->deleteTopic(*task->topicId);
    QVERIFY(!m_store->saveStopped(*task));
}

// Unreadable rows are left out; each user message maps to its newest task.
void AgentStoreTest::listsSkipUnreadableRowsAndForTopicTakesNewest()
{
    auto older = newTask();
    older->createdAt = 1000;
    m_store->save(*older);
    AgentTask newer = *older;
    newer.id = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;
    newer.createdAt = 2000;
    m_store->save(newer);
    m_chat->saveSetting(u"agent_task:broken"_s, u"{not json"_s);
    m_chat->saveSetting(u"agent_task:upper"_s,
                        older->toJsonText().replace(older->id, older->id.toUpper()));
    const QList<AgentTask> all = m_store->tasks();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.first().id, newer.id);
    const QHash<qint64, AgentTask> byMessage = m_store->forTopic(*older->topicId);
    QCOMPARE(byMessage.size(), 1);
    QCOMPARE(byMessage.value(*older->userMessageId).id, newer.id);
}

// Requested file names: known extension in any case, at most 105 characters,
// no forbidden character, not blank before the extension.
void AgentStoreTest::artifactNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("upper MD") << u"Report.MD"_s << true;
    QTest::newRow("slash") << u"a/b.md"_s << false;
    QTest::newRow("colon") << u"a:b.md"_s << false;
    QTest::newRow("dot dot") << u"../../x.md"_s << false;
    QTest::newRow("blank stem") << u"   .pdf"_s << false;
    QTest::newRow("unknown") << u"x.exe"_s << false;
    QTest::newRow("105") << QString(102, u'a') + u".md"_s << true;
    QTest::newRow("106") << QString(103, u'a') + u".md"_s << false;
    QTest::newRow("control") << u"a\u0001.md"_s << false;
}

void AgentStoreTest::artifactNames()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    auto task = newTask();
    QString failure;
    try {
        await(m_store->writeArtifact(task, u"3"_s, name, u"# Title"_s));
    } catch (const FormatError &e) {
        failure = e.message();
    }
    QCOMPARE(failure, accepted ? QString() : u"Artifact content"_s);
    // Nothing is ever written outside the task's folder.
    QDirIterator files(m_dir->path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = QDir(m_dir->path()).relativeFilePath(files.next());
        QVERIFY2(path.startsWith(u"model_chat.db"_s) || path.startsWith(u"agent/"_s + task->id + u'/'),
                 qPrintable(path));
    }
}

// Files go to the task's folder through a temporary name; the same content
// keeps one source, new content replaces the file and adds a source.
void AgentStoreTest::artifactFilesAndSources()
{
    auto task = newTask();
    await(m_store->writeArtifact(task, u"3"_s, u"table.csv"_s, u"a,b\n=1,2\n"_s));
    await(m_store->writeArtifact(task, u"3"_s, u"table.csv"_s, u"a,b\n=1,2\n"_s));
    const QDir folder(m_store->directory() + u'/' + task->id);
    QCOMPARE(folder.entryList(QDir::Files).size(), 2);
    QCOMPARE(task->artifacts.size(), size_t(1));
    QFile csv(m_store->artifactFile(*task, task->artifacts[0]));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll(), "\"a\",\"b\"\r\n\"'=1\",\"2\""_ba);
    const AgentStore::ArtifactSource source = m_store->artifactSource(*task, task->artifacts[0]);
    QCOMPARE(source.content, u"a,b\n=1,2\n"_s);
    QVERIFY(source.table);

    await(m_store->writeArtifact(task, u"3"_s, u"table.csv"_s, u"c\n"_s));
    QCOMPARE(folder.entryList(QDir::Files).size(), 3);
    QCOMPARE(task->artifacts.size(), size_t(1));
    QVERIFY(folder.entryList({u"*.tmp"_s}, QDir::Files).isEmpty());

    QVERIFY_THROWS_EXCEPTION(FormatError, (void)m_store->artifactFile(*task, Json{{"file", "../x.md"}}));
    QVERIFY_THROWS_EXCEPTION(FormatError, (void)m_store->artifactSource(
                                              *task, Json{{"file", "3.csv"}, {"source", "../../etc"}}));
}

// Refine: limits, pending calls skipped, instruction appended, task paused.
void AgentStoreTest::refineLimitsAndChange()
{
    auto task = newTask();
    m_store->save(*task);
    const QString limit = T(u"i18n.agent_instruction_limit"_s);
    for (const QString &bad : {QString(4001, u'a'), u"   "_s}) {
        try {
            m_store->refine(*task, bad);
            QFAIL("refused");
        } catch (const FormatError &e) {
            QCOMPARE(e.message(), limit);
        }
    }
    task->instructions = {QString(4000, u'a'), QString(4000, u'a'), QString(4000, u'a'),
                          QString(4000, u'a'), QString(3990, u'a')};
    m_store->save(*task);
    QVERIFY_THROWS_EXCEPTION(FormatError, m_store->refine(*task, QString(11, u'b')));
    task->instructions.clear();

    task->status = u"failed"_s;
    task->error = u"e"_s;
    task->messages.push_back(Json{{"role", "user"}, {"content", "goal"}});
    task->steps.push_back(
        Json{{"name", "read_webpage"}, {"arguments", Json::object()}, {"status", "pending"}});
    task->pending.push_back(
        Json{{"id", "c1"}, {"name", "read_webpage"}, {"arguments", Json::object()}, {"step", 0}});
    m_store->save(*task);
    m_store->refine(*task, u"  Use tables  "_s);
    QCOMPARE(task->status, u"paused"_s);
    QVERIFY(!task->error);
    QVERIFY(task->pending.empty());
    QCOMPARE(task->steps[0]["status"], "skipped");
    QCOMPARE(task->steps[0]["result"]["code"], "task_updated");
    QCOMPARE(task->instructions, QStringList{u"Use tables"_s});
    QCOMPARE(task->messages.front()["content"], "goal");
    QCOMPARE(task->messages.back()["content"], "Use tables");
    QCOMPARE(task->messages.size(), size_t(3));
    QCOMPARE(task->messages[1]["role"], "tool");
    QCOMPARE(m_store->tasks().constFirst().toJsonText(), task->toJsonText());
}

// A note is saved once per file and project; deleting the task removes its
// folder, row and links, not the document.
void AgentStoreTest::notesAndDelete()
{
    QCOMPARE(AgentStore::agentNoteName(u" Report.DOCX "_s, false), u"Report.md"_s);
    QCOMPARE(AgentStore::agentNoteName(u".md"_s, true), QString());
    ProjectStore projects(*m_chat);
    const qint64 project = projects.saveProject(std::nullopt, u"P"_s, QString(), QString());
    auto task = newTask();
    const auto first = m_store->saveProjectNote(*task, project, u"Answer"_s, u"text"_s, u"answer"_s);
    QVERIFY(first.created);
    const auto second = m_store->saveProjectNote(*task, project, u"Renamed"_s, u"text"_s, u"answer"_s);
    QVERIFY(!second.created);
    QCOMPARE(second.documentId, first.documentId);
    QCOMPARE(projects.knowledgeDocuments(project).constFirst().name, u"Answer.md"_s);
    QVERIFY_THROWS_EXCEPTION(FormatError,
                             m_store->saveProjectNote(*task, project, u"x"_s, u"t"_s, u"../a.md"_s));

    await(m_store->writeArtifact(task, u"report"_s, u"report.md"_s, u"# R"_s));
    m_store->save(*task);
    m_store->deleteTask(*task);
    QVERIFY(m_store->tasks().isEmpty());
    QVERIFY(!QDir(m_store->directory() + u'/' + task->id).exists());
    QVERIFY(!m_chat->setting(AgentTask::noteKey(task->id, u"answer"_s, project)));
    QCOMPARE(projects.knowledgeDocuments(project).size(), 1);
}

TALVANE_TEST_GUILESS_MAIN(AgentStoreTest)

#include "agent_store_test.moc"
