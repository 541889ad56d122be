#include "agent/agent_runner.h"
#include "agent/agent_store.h"
#include "agent/agent_updates.h"
#include "api/api_exception.h"
#include "core/app_preferences.h"
#include "core/chat_store.h"
#include "core/project_store.h"

#include "await_task.h"
#include "fake_http_server.h"
#include "fake_https_server.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace talvane;
using namespace talvane::test;

namespace {

struct Call
{
    std::string id;
    std::string name;
    std::string arguments;
};

// An OpenAI chat-completions answer with the given text and tool calls.
FakeResponse turn(const std::string &content, const std::vector<Call> &calls = {})
{
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = content;
    if (!calls.empty()) {
        Json list = Json::array();
        for (const Call &call : calls)
            list.push_back(Json{{"id", call.id},
                                {"type", "function"},
                                {"function", Json{{"name", call.name}, {"arguments", call.arguments}}}});
        message["tool_calls"] = list;
    }
    Json choice = Json::object();
    choice["index"] = 0;
    choice["message"] = message;
    choice["finish_reason"] = calls.empty() ? "stop" : "tool_calls";
    Json answer = Json::object();
    answer["choices"] = Json::array({choice});
    answer["usage"] = Json{{"prompt_tokens", 10}, {"completion_tokens", 5}};
    return FakeResponse::json(200, QByteArray::fromStdString(answer.dump()));
}

Json body(const RecordedRequest &request)
{
    return Json::parse(request.body.toStdString());
}

QString text(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

class AgentRunnerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void runsEveryToolEndToEnd();
    void retriesBusyAnswersThenCompletes();
    void authFailureIsNotRetried();
    void twelfthRequestHasToolsOff();
    void repeatedFailuresTurnToolsOffAndToolCallsThenStop();
    void callsBeyondTheRunBudgetAreSkipped();
    void pauseDuringToolKeepsCallForResume();
    void secondRunWhileActiveIsRefused();
    void completedTaskAndChangedProviderAndDisabledMode();
    void chatChangedStopIsStillRecorded();
    void timeLimitPausesDuringModelRequest();
    void taskWithoutTopicWritesReportAndModeOffPauses();

private:
    std::shared_ptr<AgentTask> newTask(bool withProject = false);
    AgentRunner::Limits limits();
    std::unique_ptr<AgentRunner> runner();

    std::unique_ptr<QTemporaryDir> m_dir;
    ChatStore *m_chat = nullptr;
    std::unique_ptr<AppPreferences> m_preferences;
    std::unique_ptr<FakeHttpServer> m_model;
    std::unique_ptr<FakeHttpServer> m_search;
    std::unique_ptr<FakeHttpsServer> m_pages;
    ProviderConfig m_provider;
    qint64 m_projectId = 0;
    qint64 m_documentId = 0;
};

void AgentRunnerTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_chat = &ChatStore::resetInstanceForTesting(m_dir->path(), std::make_unique<MemorySecretStore>());
    m_preferences = std::make_unique<AppPreferences>();
    m_preferences->setAgentEnabled(true);
    m_model = std::make_unique<FakeHttpServer>();
    QVERIFY(m_model->listen());
    m_search = std::make_unique<FakeHttpServer>();
    QVERIFY(m_search->listen());
    m_pages = std::make_unique<FakeHttpsServer>();
    QVERIFY(m_pages->start());
    m_pages->handler = [](const HttpsRequest &request) {
        return HttpsResponse::page("<p>Page " + request.requestLine.split(' ').value(1) + "</p>");
    };

    ProviderConfig provider;
    provider.name = u"P"_s;
    provider.baseUrl = m_model->baseUrl();
    provider.model = u"m"_s;
    provider.protocol = ApiProtocol::openAi;
    provider.id = await(m_chat->saveProvider(provider, u"sk-test"_s));
    m_provider = provider;

    SearchProviderConfig search;
    search.id = u"s1"_s;
    search.name = u"S"_s;
    search.service = SearchService::tavily;
    search.endpoint = m_search->baseUrl() + u"/search"_s;
    await(m_chat->saveSearchProvider(search, u"search-key"_s));
    m_chat->saveSetting(u"search_enabled"_s, u"1"_s);

    ProjectStore projects(*m_chat);
    m_projectId = projects.saveProject(std::nullopt, u"Research"_s, QString(), QString());
    m_documentId = projects.addKnowledge(
        m_projectId, u"Alpha notes"_s, u"Alpha results: the alpha trial met its goal. "_s.repeated(20));
}

void AgentRunnerTest::cleanup()
{
    m_pages.reset();
    m_search.reset();
    m_model.reset();
    m_preferences.reset();
}

std::shared_ptr<AgentTask> AgentRunnerTest::newTask(bool withProject)
{
    NewTopicOptions options;
    if (withProject)
        options.projectId = m_projectId;
    const qint64 topic = m_chat->createTopicWithMessage(m_provider, u"m"_s, u"Research alpha"_s,
                                                        options);
    AgentTask::Start start;
    start.endpoint = m_provider.baseUrl;
    start.goal = u"Research alpha"_s;
    start.model = u"m"_s;
    start.projectId = withProject ? std::optional<qint64>(m_projectId) : std::nullopt;
    start.providerId = m_provider.id;
    start.providerName = u"P"_s;
    start.systemPrompt = u"Be brief."_s;
    start.topicId = topic;
    start.userMessageId = m_chat->messages(topic).constFirst().id;
    return std::make_shared<AgentTask>(AgentTask::create(start));
}

AgentRunner::Limits AgentRunnerTest::limits()
{
    AgentRunner::Limits limits;
    limits.backoffStep = std::chrono::milliseconds(1);
    limits.toolCall = std::chrono::seconds(10);
    AgentWebReader::Options &reader = limits.tools.reader;
    reader.caCertificates = testCa();
    reader.connectPort = m_pages->serverPort();
    reader.allowLoopbackForTests = true;
    reader.resolve = [](const QString &, QObject *context, std::function<void(QStringList)> done) {
        QTimer::singleShot(0, context, [done] { done({u"127.0.0.1"_s}); });
    };
    return limits;
}

std::unique_ptr<AgentRunner> AgentRunnerTest::runner()
{
    auto out = std::make_unique<AgentRunner>(AgentStore(*m_chat, m_dir->path() + u"/agent"_s),
                                             *m_preferences);
    out->setLimits(limits());
    return out;
}

// One run calls every tool, feeds the results back and completes: the answer
// lands in the chat with its sources, the file in the task's folder.
void AgentRunnerTest::runsEveryToolEndToEnd()
{
    m_search->setHandler([](const RecordedRequest &) {
        return FakeResponse::json(
            200,
            R"({"results":[{"url":"https://news.example/a","title":"A","content":"alpha in the news"}]})");
    });
    m_model->enqueue(turn("", {{"c1", "search_web", R"({"query":"alpha"})"},
                               {"c2", "read_webpage", R"({"url":"https://page.test/alpha"})"}}));
    m_model->enqueue(turn("", {{"c3", "search_project", R"({"query":"alpha results"})"},
                               {"c4", "read_project_document",
                                "{\"document_id\":" + std::to_string(m_documentId) + "}"}}));
    m_model->enqueue(
        turn("", {{"c5", "save_artifact", R"({"name":"Alpha report.md","content":"# Alpha\n\nMet."})"},
                  {"c6", "save_artifact", "{not json"}}));
    m_model->enqueue(turn("Alpha met its goal."));

    auto task = newTask(true);
    auto agent = runner();
    QSignalSpy updates(&AgentUpdates::instance(), &AgentUpdates::taskChanged);
    await(agent->run(task));

    QCOMPARE(task->status, u"completed"_s);
    QCOMPARE(task->answer, u"Alpha met its goal."_s);
    QVERIFY(!AgentRunner::active());
    QCOMPARE(task->rounds, 4);
    QCOMPARE(task->calls, 6);
    QStringList statuses;
    for (const Json &step : task->steps)
        statuses << text(step["status"]);
    QCOMPARE(statuses, (QStringList{u"completed"_s, u"completed"_s, u"completed"_s, u"completed"_s,
                                    u"completed"_s, u"failed"_s}));
    QCOMPARE(task->steps[5]["result"]["code"], "invalid_arguments");
    QCOMPARE(task->steps[4]["result"]["saved"], "Alpha report.md");
    QCOMPARE(task->steps[1]["result"]["text"], "Page /alpha");

    QStringList labels;
    for (const Json &source : task->sources)
        labels << text(source["label"]);
    QVERIFY(labels.contains(u"https://news.example/a"_s));
    QVERIFY(labels.contains(u"https://page.test/alpha"_s));
    QVERIFY(labels.contains(u"D"_s + QString::number(m_documentId) + u"@0"_s));

    QCOMPARE(task->artifacts.size(), size_t(1));
    const QString folder = m_dir->path() + u"/agent/"_s + task->id;
    QVERIFY(QFile::exists(folder + u"/4.md"_s));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);

    // The answer is an assistant message of the topic, written once.
    QVERIFY(task->answerMessageId);
    const QList<ChatMessage> messages = m_chat->messages(*task->topicId);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.last().content, u"Alpha met its goal."_s);
    QCOMPARE(messages.last().searchSources.size(), 2);
    QVERIFY(!messages.last().knowledgeSources.isEmpty());
    const AgentTask stored = AgentStore(*m_chat, m_dir->path()).tasks().constFirst();
    QCOMPARE(stored.toJsonText(), task->toJsonText());

    // The requests: tools offered, agent instructions, tool results fed back.
    QCOMPARE(m_model->requests().size(), 4);
    const Json first = body(m_model->requests().first());
    QCOMPARE(first["tools"].size(), size_t(5));
    QCOMPARE(first["max_tokens"], 8192);
    const QString system = text(first["messages"][0]["content"]);
    QVERIFY(system.startsWith(u"Be brief.\n\nYou complete research"_s));
    QVERIFY(system.contains(u"\nCurrent local time: "_s));
    const Json last = body(m_model->requests().last());
    const Json &lastMessage = last["messages"].back();
    QCOMPARE(lastMessage["role"], "tool");
    QCOMPARE(lastMessage["tool_call_id"], "c6");
    QVERIFY(updates.wait(1000) || updates.size() > 0);
}

// Two busy answers are retried after waits, and the third attempt completes.
void AgentRunnerTest::retriesBusyAnswersThenCompletes()
{
    m_model->enqueue(FakeResponse::json(429, R"({"error":{"message":"slow down"}})"));
    m_model->enqueue(FakeResponse::json(503, R"({"error":{"message":"busy"}})"));
    m_model->enqueue(turn("ok"));
    auto task = newTask();
    await(runner()->run(task));
    QCOMPARE(task->status, u"completed"_s);
    QCOMPARE(task->rounds, 3);
    QStringList statuses;
    for (const Json &request : task->requests)
        statuses << text(request["status"]);
    QCOMPARE(statuses, (QStringList{u"retrying"_s, u"retrying"_s, u"completed"_s}));
    QCOMPARE(task->requests[0]["http_status"], 429);
    QVERIFY(!task->usageComplete);
}

// An authentication failure stops the task at once, paused with its code.
void AgentRunnerTest::authFailureIsNotRetried()
{
    m_model->enqueue(FakeResponse::json(401, R"({"error":{"message":"bad key"}})"));
    auto task = newTask();
    await(runner()->run(task));
    QCOMPARE(task->status, u"paused"_s);
    QCOMPARE(task->errorCode, u"auth"_s);
    QVERIFY(task->error && !task->error->isEmpty());
    QCOMPARE(task->requests.size(), size_t(1));
    QCOMPARE(m_model->requests().size(), 1);
}

// A model that never stops calling tools gets its 12th request without tools
// and its answer is marked partial.
void AgentRunnerTest::twelfthRequestHasToolsOff()
{
    int n = 0;
    m_model->setHandler([&n](const RecordedRequest &request) {
        if (body(request).contains("tool_choice"))
            return turn("Summary so far.");
        ++n;
        return turn("", {{"c" + std::to_string(n), "read_webpage",
                          "{\"url\":\"https://page.test/p" + std::to_string(n) + "\"}"}});
    });
    auto task = newTask();
    await(runner()->run(task));
    QCOMPARE(task->status, u"completed"_s);
    QCOMPARE(task->rounds, 12);
    QCOMPARE(task->finishNotice, u"budget"_s);
    QVERIFY(task->answer.endsWith(u"\n\nSummary so far."_s));
    QVERIFY(task->answer.size() > u"\n\nSummary so far."_s.size());
    const Json last = body(m_model->requests().last());
    QCOMPARE(last["tool_choice"], "none");
    QVERIFY(text(last["messages"][0]["content"])
                .contains(u"Explain that this run stopped at its step limit."_s));
    QCOMPARE(task->requests.back()["tools_enabled"], false);
}

// Three failed steps make the next request tool-free; a model that still calls
// a tool then stops the task with "tools_disabled".
void AgentRunnerTest::repeatedFailuresTurnToolsOffAndToolCallsThenStop()
{
    m_model->setHandler([](const RecordedRequest &) { return turn("", {{"x", "no_such_tool", "{}"}}); });
    auto task = newTask();
    await(runner()->run(task));
    QCOMPARE(task->status, u"paused"_s);
    QCOMPARE(task->errorCode, u"tools_disabled"_s);
    QCOMPARE(task->finishNotice, u"loop"_s);
    QCOMPARE(task->rounds, 4);
    QCOMPARE(task->steps.size(), size_t(3));
    QCOMPARE(task->steps[0]["result"]["code"], "tool_failed");
    QCOMPARE(text(task->steps[0]["result"]["error"]).left(11), u"Tool failed"_s);
    QCOMPARE(body(m_model->requests().last())["tool_choice"], "none");
}

// With 26 calls in one turn, 24 run and the rest are skipped with the run
// budget result; the next request has tools off.
void AgentRunnerTest::callsBeyondTheRunBudgetAreSkipped()
{
    std::vector<Call> calls;
    for (int i = 0; i < 26; ++i)
        calls.push_back({"c" + std::to_string(i), "read_project_document",
                         "{\"document_id\":" + std::to_string(m_documentId)
                             + ",\"offset\":" + std::to_string(i) + "}"});
    m_model->enqueue(turn("", calls));
    m_model->enqueue(turn("Done."));
    auto task = newTask(true);
    await(runner()->run(task));
    QCOMPARE(task->status, u"completed"_s);
    QCOMPARE(task->calls, 24);
    QCOMPARE(task->steps[23]["status"], "completed");
    QCOMPARE(task->steps[24]["status"], "skipped");
    const std::string skipped = task->steps[25]["result"].dump();
    QCOMPARE(
        QString::fromStdString(skipped),
        u"{\"code\":\"run_budget\",\"error\":\"Not executed: this run reached its tool-call limit.\"}"_s);
    QCOMPARE(task->finishNotice, u"budget"_s);
    QCOMPARE(body(m_model->requests().last())["tool_choice"], "none");
}

// A pause while a page is read leaves the step running and the call pending;
// the next run executes the same call again.
void AgentRunnerTest::pauseDuringToolKeepsCallForResume()
{
    bool stall = true;
    auto task = newTask();
    auto agent = runner();
    AgentRunner *pausing = agent.get();
    m_pages->handler = [&stall, pausing](const HttpsRequest &) {
        HttpsResponse response = HttpsResponse::page("<p>slow</p>");
        response.stall = stall;
        if (stall)
            QTimer::singleShot(200, pausing, &AgentRunner::pause);
        return response;
    };
    m_model->enqueue(turn("", {{"c1", "read_webpage", R"({"url":"https://page.test/slow"})"}}));
    await(agent->run(task));
    QCOMPARE(task->status, u"paused"_s);
    QVERIFY(!task->errorCode);
    QCOMPARE(task->steps[0]["status"], "running");
    QCOMPARE(task->pending.size(), size_t(1));
    QCOMPARE(task->calls, 1);

    stall = false;
    m_model->enqueue(turn("Read it."));
    await(agent->run(task));
    QCOMPARE(task->status, u"completed"_s);
    QCOMPARE(task->calls, 2);
    QCOMPARE(task->steps[0]["status"], "completed");
}

// Only one run at a time: a second run is refused and its task left alone.
void AgentRunnerTest::secondRunWhileActiveIsRefused()
{
    m_model->enqueue(FakeResponse::stall());
    auto first = newTask();
    auto second = newTask();
    const QString before = second->toJsonText();
    auto agent = runner();
    auto other = runner();
    QCoro::Task<> running = agent->run(first);
    QVERIFY(m_model->waitForRequests(1));
    QCOMPARE(AgentRunner::active(), agent.get());
    const auto refused = failureOf<ApiException>(other->run(second));
    QVERIFY(refused);
    QCOMPARE(refused->kind(), ApiErrorKind::other);
    QCOMPARE(second->toJsonText(), before);
    agent->pause();
    await(std::move(running));
    QCOMPARE(first->status, u"paused"_s);
    QVERIFY(!AgentRunner::active());
}

// A completed task is left untouched; a deleted provider fails the run; agent
// mode off refuses it.
void AgentRunnerTest::completedTaskAndChangedProviderAndDisabledMode()
{
    auto done = newTask();
    done->status = u"completed"_s;
    const QString before = done->toJsonText();
    await(runner()->run(done));
    QCOMPARE(done->toJsonText(), before);
    QVERIFY(AgentStore(*m_chat, m_dir->path()).tasks().isEmpty());

    auto task = newTask();
    task->providerId = m_provider.id + 100;
    await(runner()->run(task));
    QCOMPARE(task->status, u"failed"_s);
    QCOMPARE(task->errorCode, u"i18n.agent_provider_changed"_s);

    m_preferences->setAgentEnabled(false);
    auto off = newTask();
    await(runner()->run(off));
    QCOMPARE(off->status, u"failed"_s);
    QCOMPARE(off->errorCode, u"i18n.agent_disabled"_s);
    QCOMPARE(m_model->requests().size(), 0);
}

// A run whose chat changed under it still records its stop on the stored row,
// so the task does not stay "running".
void AgentRunnerTest::chatChangedStopIsStillRecorded()
{
    m_model->enqueue(turn("Answer."));
    auto task = newTask();
    AgentStore store(*m_chat, m_dir->path());
    store.save(*task);
    m_chat->addMessage(*task->topicId, u"user"_s, u"Something else"_s, u"m"_s, m_provider);
    await(runner()->run(task));
    QCOMPARE(task->status, u"failed"_s);
    QCOMPARE(task->errorCode, u"i18n.agent_chat_changed"_s);
    const AgentTask stored = store.tasks().constFirst();
    QCOMPARE(stored.status, u"failed"_s);
    QCOMPARE(stored.errorCode, u"i18n.agent_chat_changed"_s);
    QVERIFY(!stored.answerMessageId);
    QCOMPARE(m_chat->messages(*task->topicId).size(), 2);
}

// The time limit during a model request pauses the task with its code.
void AgentRunnerTest::timeLimitPausesDuringModelRequest()
{
    m_model->enqueue(FakeResponse::stall());
    auto task = newTask();
    auto agent = runner();
    AgentRunner::Limits shortRun = limits();
    shortRun.runTime = std::chrono::milliseconds(300);
    agent->setLimits(shortRun);
    await(agent->run(task));
    QCOMPARE(task->status, u"paused"_s);
    QCOMPARE(task->errorCode, u"i18n.agent_time_limit"_s);
    QCOMPARE(task->requests.back()["status"], "running");
}

// A task outside the chat completes into report.md with its evidence; agent
// mode switched off during a run pauses it.
void AgentRunnerTest::taskWithoutTopicWritesReportAndModeOffPauses()
{
    m_model->enqueue(turn("", {{"c1", "read_webpage", R"({"url":"https://page.test/r"})"}}));
    m_model->enqueue(turn("Report body."));
    auto task = newTask();
    task->topicId.reset();
    task->userMessageId.reset();
    await(runner()->run(task));
    QCOMPARE(task->status, u"completed"_s);
    QVERIFY(!task->answerMessageId);
    QCOMPARE(task->artifacts.size(), size_t(1));
    QCOMPARE(task->artifacts[0]["file"], "report.md");
    QFile report(m_dir->path() + u"/agent/"_s + task->id + u"/report.md"_s);
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    QVERIFY(text.startsWith(u"Report body.\n\n---\n\n"_s));
    QVERIFY(text.endsWith(u"- [https://page.test/r] https://page.test/r https://page.test/r\n"_s));

    m_model->enqueue(FakeResponse::stall());
    auto paused = newTask();
    auto agent = runner();
    QTimer::singleShot(300, m_preferences.get(), [this] { m_preferences->setAgentEnabled(false); });
    await(agent->run(paused));
    QCOMPARE(paused->status, u"paused"_s);
    QVERIFY(!paused->errorCode);
}

TALVANE_TEST_GUILESS_MAIN(AgentRunnerTest)

#include "agent_runner_test.moc"
