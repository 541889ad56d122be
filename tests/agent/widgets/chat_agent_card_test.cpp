/*
 * Feeds hand-built tasks to the agent card, its progress list and its recovery bar, then checks
 * the texts, the visible buttons and the callbacks that run. The helpers build a task, its step
 * and artifact JSON and the card's inputs; a test alters these, passes them through setInputs or
 * setTask and reads the outcome from accessors. Expected texts come from T and F with the same
 * keys, so initTestCase must load the strings first. Agent mode is a shared preference, which
 * cleanup switches off between tests.
 */
#include "agent/widgets/chat_agent_card.h"

#include "agent/widgets/agent_progress.h"
#include "agent/widgets/agent_result_actions.h"
#include "agent/widgets/agent_task_actions.h"
#include "core/app_preferences.h"
#include "core/chat_store.h"
#include "core/json.h"
#include "i18n/i18n.h"

#include "memory_secret_store.h"
#include "test_main.h"
#include "ui/app_alert.h"
#include "ui/ios_label.h"

#include "agent/widgets/agent_text_block.h"
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Builds one entry for AgentTask::steps; without arguments the member is an empty object, not
// null.
Json step(const char *name, const char *status, Json arguments = Json::object())
{
    return Json{{"name", name}, {"arguments", std::move(arguments)}, {"status", status}};
}

/// A result file entry whose file is not there.
Json artifact(const char *name)
{
    // Entries differ only in the name, which is the text the card lists; file and source stay the
    // same.
    return Json{
        {"name", name}, {"file", "report.md"}, {"source", "report-0123456789abcdef0123456789abcdef.md"}};
}

// The user message id 40 comes back in the card's object name, chat-agent-40. The status is set
// after create, so it replaces whatever create chose, and the topic id can be reset by a test that
// needs a task without one.
AgentTask task(const QString &status)
{
    AgentTask task = AgentTask::create(
        {.goal = u"report"_s, .model = u"m1"_s, .providerId = 1, .topicId = 7, .userMessageId = 40});
    task.status = status;
    return task;
}

// The callbacks do nothing, so a test replaces just the ones it wants to observe before it moves
// the inputs into the card.
ChatAgentCard::Inputs inputs(AgentTask task, bool running)
{
    ChatAgentCard::Inputs in;
    in.task = std::move(task);
    in.running = running;
    in.onSteps = [] {};
    in.onPause = [] {};
    in.onChat = [](const AgentChatRequest &) {};
    return in;
}

// Reduces the lines to their titles, so that one comparison covers count, order and text.
QStringList titles(const AgentProgress &progress)
{
    QStringList list;
    for (const AgentProgressLine &line : progress.lines())
        list << line.title;
    return list;
}

} // namespace

class ChatAgentCardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        I18n::load(AppLanguage::en);
        // The store is replaced before any card exists and gets a temporary directory and an
        // in-memory secret store, which keeps test data apart from a real profile.
        ChatStore::resetInstanceForTesting(m_dir.path(), std::make_unique<test::MemorySecretStore>());
    }
    // Qt Test calls this after each data row as well, so a recoveryAction row that turns agent
    // mode on cannot affect the next one.
    void cleanup() { AppPreferences::instance().setAgentEnabled(false); }

    // What the card shows for a running task, a completed one with and
    // without an answer, and a paused one that was refined three times; the
    // result files are listed in every state, also while the task runs.
    void cardRows_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("instructions");
        QTest::addColumn<QString>("statusKey");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<bool>("actions");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("refine");
        QTest::newRow("running") << u"running"_s << true << QString() << QStringList()
                                 << u"i18n.agent_running"_s << true << false << false << QString();
        QTest::newRow("completed-empty-answer")
            << u"completed"_s << false << QString() << QStringList() << u"i18n.agent_completed"_s
            << false << false << false << QString();
        // Differs from the row above only in the answer, which shows that the result actions
        // depend on the answer and not on completion alone.
        QTest::newRow("completed-with-answer")
            << u"completed"_s << false << u"Done."_s << QStringList() << u"i18n.agent_completed"_s
            << false << false << true << QString();
        // Of the three instructions only the last is expected in the refine line. This is also the
        // one row in which the task actions are visible.
        QTest::newRow("three-instructions")
            << u"paused"_s << false << QString() << QStringList{u"first"_s, u"second"_s, u"third"_s}
            << u"i18n.agent_paused"_s << false << true << false << u"third"_s;
    }
    void cardRows()
    {
        QFETCH(QString, status);
        QFETCH(bool, running);
        QFETCH(QString, answer);
        QFETCH(QStringList, instructions);
        QFETCH(QString, statusKey);
        QFETCH(bool, pause);
        QFETCH(bool, actions);
        QFETCH(bool, result);
        QFETCH(QString, refine);
        AgentTask shown = task(status);
        shown.answer = answer;
        shown.instructions = instructions;
        shown.artifacts = {artifact("notes.md"), artifact("table.csv")};
        ChatAgentCard card;
        card.resize(480, 400);
        card.setInputs(inputs(shown, running));
        // isVisible() is false for every child of a hidden window, so the card has to be shown
        // before the buttons are checked.
        card.show();
        QCOMPARE(card.objectName(), u"chat-agent-40"_s);
        QCOMPARE(card.statusText(), T(statusKey));
        QCOMPARE(card.pauseButton()->isVisible(), pause);
        QCOMPARE(card.actions()->isVisible(), actions);
        // Checked for existence, not visibility: without an answer the accessor is expected to
        // return null.
        QCOMPARE(card.resultActions() != nullptr, result);
        QCOMPARE(card.refineText(),
                 refine.isEmpty() ? QString() : T(u"i18n.agent_refine"_s) + u": "_s + refine);
        QVERIFY(card.errorText().isEmpty());
        QCOMPARE(card.fileNames().size(), 2);
        QCOMPARE(card.fileNames().at(1)->text(), u"table.csv"_s);
    }

    // A result file that cannot be opened any more says so in an alert.
    void vanishedFileShowsAlert()
    {
        QWidget window;
        window.resize(800, 600);
        // The window owns the card, and the alert is later searched for among the window's
        // descendants.
        auto *card = new ChatAgentCard(&window);
        AgentTask shown = task(u"completed"_s);
        shown.artifacts = {artifact("notes.md")};
        card->setInputs(inputs(shown, false));
        window.show();
        card->fileNames().constFirst()->click();
        // Polls while events are processed, so the alert may also appear some time after click()
        // has returned.
        QTRY_VERIFY(window.findChild<IosAlert *>());
        const QList<IosLabel *> labels = window.findChild<IosAlert *>()->findChildren<IosLabel *>();
        // Compares the label's key and not its text, so the check does not depend on the wording.
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](const IosLabel *label) {
            return label->key() == u"i18n.attachment_unavailable";
        }));
    }

    // The list measures a card before showing it: the height must already
    // count every line, or the card is squeezed once shown.
    void measuredBeforeShown()
    {
        AgentTask running = task(u"running"_s);
        running.steps = {step("search_web", "completed"), step("save_artifact", "running")};
        // Step 1, counted from zero, is the save_artifact step above, and the name repeats it.
        running.pending = {Json{{"step", 1}, {"name", "save_artifact"}}};
        QWidget list;
        list.show();
        // A child created under a parent that is already visible stays hidden until show(), so the
        // first measurement is taken on a hidden card.
        auto *card = new ChatAgentCard(&list);
        ChatAgentCard::Inputs in = inputs(running, true);
        in.timed = true;
        card->setInputs(std::move(in));
        const int before = card->heightForWidth(480);
        card->show();
        // Lets layout work posted by show() run first; otherwise the second height could be read
        // before the layout has settled.
        QCoreApplication::processEvents();
        QCOMPARE(card->heightForWidth(480), before);
        QCOMPARE(card->progress()->lines().size(), 2);
    }

    // The pause button calls the owner's stop; the steps button opens the page.
    void buttonsCallTheOwner()
    {
        // The lambdas hold references to both counters, which are declared before the card and so
        // outlive it. Comparing with exactly 1 would also catch a button connected twice.
        int paused = 0;
        int steps = 0;
        ChatAgentCard::Inputs in = inputs(task(u"running"_s), true);
        in.onPause = [&] { ++paused; };
        in.onSteps = [&] { ++steps; };
        ChatAgentCard card;
        card.setInputs(std::move(in));
        card.show();
        card.pauseButton()->click();
        card.stepsButton()->click();
        QCOMPARE(paused, 1);
        QCOMPARE(steps, 1);
    }

    // A running task lists its last three started steps with the toggle
    // naming all five; a finished one lists none until expanded.
    void progressFolds()
    {
        AgentTask running = task(u"running"_s);
        running.steps = {step("search_web", "completed"), step("read_webpage", "completed"),
                         step("search_web", "failed"), step("save_artifact", "pending"),
                         step("save_artifact", "pending")};
        AgentProgress progress;
        progress.setTask(running, false, false);
        QCOMPARE(progress.lines().size(), 3);
        QVERIFY(progress.lines().at(2).failed);
        // The widget is never shown, so isVisible() would be false; isVisibleTo() asks whether the
        // toggle would appear once its parent does.
        QVERIFY(progress.toggle()->isVisibleTo(&progress));
        QCOMPARE(progress.toggle()->text(), F(u"i18n.agent_progress_expand"_s, {5}));
        progress.toggle()->click();
        QCOMPARE(progress.lines().size(), 5);
        QCOMPARE(progress.lines().at(4).icon, AgentProgressLine::Icon::open);
        QVERIFY(progress.lines().at(4).title.endsWith(T(u"i18n.agent_pending"_s)));

        // The copy keeps all five steps and changes only the status, so the empty list that
        // follows is due to the task being finished.
        AgentTask done = running;
        done.status = u"completed"_s;
        AgentProgress folded;
        folded.setTask(done, false, false);
        QVERIFY(folded.lines().isEmpty());
        folded.toggle()->click();
        QCOMPARE(folded.lines().size(), 5);
        QCOMPARE(folded.toggle()->text(), T(u"i18n.agent_progress_collapse"_s));
    }

    // Before its first tool call a running task shows one activity line with
    // the request's round and the note that steps will follow; the time line
    // follows the elapsed value.
    void activityBeforeTheFirstStep()
    {
        AgentTask running = task(u"running"_s);
        // There is a request but no step, which is the state between starting a round and
        // receiving its first tool call.
        running.requests = {Json{{"round", 2}, {"status", "running"}, {"tools_enabled", true}}};
        AgentProgress progress;
        progress.setTask(running, true, true);
        QCOMPARE(titles(progress),
                 QStringList{F(u"i18n.agent_round_activity"_s, {2, T(u"i18n.agent_waiting_model"_s)})});
        // The detail is optional, so the expected text is wrapped to compare equal types.
        QCOMPARE(progress.lines().constFirst().detail, std::optional(T(u"i18n.agent_waiting_steps"_s)));
        // 12050 ms is 12 s and 50 ms, and the milliseconds are padded to three digits: 12s 050ms.
        progress.setElapsed(12050);
        QCOMPARE(progress.timeLine()->text(), F(u"i18n.agent_elapsed"_s, {u"12s 050ms"_s}));
    }

    // The recovery button's action and the refine button follow agent mode,
    // the retry flag and whether the owner can resume.
    void recoveryAction_data()
    {
        QTest::addColumn<bool>("agentMode");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("canResume");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<bool>("hasTopic");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("refine");
        // Disabled agent mode takes precedence: the task could be resumed and has an error code,
        // yet the button offers to enable the mode.
        QTest::newRow("mode-off") << false << false << true << u"auth"_s << true
                                  << u"i18n.agent_enable"_s << false;
        QTest::newRow("paused") << true << false << true << QString() << true << u"i18n.agent_resume"_s
                                << true;
        QTest::newRow("older-message")
            << true << false << false << QString() << true << u"i18n.agent_return_to_chat"_s << false;
        // The retry flag outranks both resuming and the error code, and it hides the refine
        // button.
        QTest::newRow("retry") << true << true << true << u"auth"_s << true << u"i18n.retry_response"_s
                               << false;
        QTest::newRow("model") << true << false << true << u"model"_s << true << u"i18n.switch_model"_s
                               << true;
        // Same error as the row above; without a topic the button leads to the service settings
        // instead of the model switch.
        QTest::newRow("model-without-topic")
            << true << false << true << u"model"_s << false << u"i18n.check_service_settings"_s << true;
    }
    void recoveryAction()
    {
        QFETCH(bool, agentMode);
        QFETCH(bool, retry);
        QFETCH(bool, canResume);
        QFETCH(QString, errorCode);
        QFETCH(bool, hasTopic);
        QFETCH(QString, label);
        QFETCH(bool, refine);
        AppPreferences::instance().setAgentEnabled(agentMode);
        // An empty code stands for a paused task without an error, any other for a failed one.
        AgentTask failed = task(errorCode.isEmpty() ? u"paused"_s : u"failed"_s);
        if (!errorCode.isEmpty()) {
            failed.error = u"it broke"_s;
            failed.errorCode = errorCode;
        }
        if (!hasTopic)
            failed.topicId.reset();
        AgentTaskActions bar;
        AgentTaskActions::Callbacks callbacks;
        // The bar learns that resuming is impossible from the missing callback; no separate flag
        // is passed.
        if (canResume)
            callbacks.onResume = [] {};
        callbacks.onChat = [](const AgentChatRequest &) {};
        bar.setTask(failed, callbacks, retry);
        bar.show();
        QCOMPARE(bar.recoveryButton()->text(), T(label));
        QCOMPARE(bar.refineButton()->isVisible(), refine);
        // A hint is expected just for the retry row and for the row labelled switch_model; in the
        // others it must be empty.
        QCOMPARE(bar.hint().isEmpty(), !retry && label != u"i18n.switch_model");
    }

private:
    // Holds the store's data for the whole run and is deleted together with the test object.
    QTemporaryDir m_dir;
};

TALVANE_TEST_MAIN(ChatAgentCardTest)
#include "chat_agent_card_test.moc"
