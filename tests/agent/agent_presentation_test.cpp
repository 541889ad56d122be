/*
 * Checks what the user is told about an agent task: its status line, the detail of a step, the
 * current activity and the recovery offered after a stop. Each test takes rows from its _data
 * function, builds a task or step from small pieces of JSON, calls one presentation function and
 * compares the answer. Expected texts are looked up through T() and F(), some of them while the
 * rows are built, so the language has to be loaded first; Qt Test calls initTestCase() before any
 * row is made.
 */
#include "agent/agent_presentation.h"

#include "i18n/i18n.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Overwrites the status after create(), so a test can set any stored state, even an unknown word,
// without starting a run.
AgentTask taskWith(const QString &status)
{
    AgentTask task = AgentTask::create({.goal = u"g"_s, .model = u"m"_s, .providerId = 1});
    task.status = status;
    return task;
}

Json parse(const char *json)
{
    return Json::parse(json);
}

} // namespace

class AgentPresentationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // The status line: a kept partial answer is not "completed", and a task
    // stored as running with no run alive reads as interrupted.
    void status_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("partial");
        QTest::addColumn<QString>("key");
        QTest::newRow("completed") << u"completed"_s << false << u"i18n.agent_completed"_s;
        QTest::newRow("partial") << u"completed"_s << true << u"i18n.agent_partial_status"_s;
        QTest::newRow("failed") << u"failed"_s << false << u"i18n.agent_failed_status"_s;
        // The task comes from taskWith(), which starts nothing, so the stored word "running" is
        // all there is.
        QTest::newRow("running-without-run") << u"running"_s << false << u"i18n.agent_interrupted"_s;
        QTest::newRow("paused") << u"paused"_s << false << u"i18n.agent_paused"_s;
        // A status that is not known is shown as paused.
        QTest::newRow("unknown") << u"odd"_s << false << u"i18n.agent_paused"_s;
    }
    void status()
    {
        QFETCH(QString, status);
        QFETCH(bool, partial);
        QFETCH(QString, key);
        AgentTask task = taskWith(status);
        // Set for each row, so that the status line is shown to depend on the status and the
        // notice, not on an error text being there.
        task.error = u"kept"_s;
        if (partial)
            task.finishNotice = u"budget"_s;
        QCOMPARE(agentStatus(task), T(key));
    }

    // One line per step: the subject cut to 140 code points with white space
    // folded, the host of a page only, and the yield of a completed step.
    void stepDetail_data()
    {
        QTest::addColumn<QByteArray>("step");
        QTest::addColumn<QString>("detail");
        const QString long140 = QString(140, u'x');
        // In a raw string \n and \t stay as JSON escapes and become white space when the step is
        // parsed. The ends are trimmed and the run between the letters becomes one blank.
        QTest::newRow("query-folded")
            << R"({"name":"search_web","arguments":{"query":" a\n\tb "},"status":"running"})"_ba
            << u"a b"_s;
        QTest::newRow("exactly-140") << (R"({"name":"search_web","arguments":{"query":")"
                                         + long140.toUtf8() + R"("},"status":"pending"})")
                                     << long140;
        // One code point over the limit: the first 140 stay and the ellipsis comes on top, so 141
        // are shown.
        QTest::newRow("141-cut") << (R"({"name":"search_web","arguments":{"query":")" + long140.toUtf8()
                                     + R"(y"},"status":"pending"})")
                                 << long140 + u'…';
        // The yield counts characters, not bytes: "héllo" is 5, though it takes six bytes in
        // UTF-8.
        QTest::newRow("host-only")
            << R"({"name":"read_webpage","arguments":{"url":"https://docs.example.org/a/b?c=1"},"status":"completed","result":{"text":"héllo"}})"_ba
            << u"docs.example.org · "_s + F(u"i18n.agent_extracted_chars"_s, {5});
        // A url of the wrong type gives no detail and must not throw.
        QTest::newRow("url-not-text")
            << R"({"name":"read_webpage","arguments":{"url":5},"status":"running"})"_ba << QString();
        // An empty list is still a yield, so a count of 0 is shown and not left out.
        QTest::newRow("empty-sources")
            << R"({"name":"search_project","arguments":{"query":"q"},"status":"completed","result":{"sources":[]}})"_ba
            << u"q · "_s + F(u"i18n.agent_found_sources"_s, {0});
        // The arguments name no document, so the name is taken from the result, even for a failed
        // step. No yield follows it, as the step did not complete.
        QTest::newRow("document-name")
            << R"({"name":"read_project_document","arguments":{},"status":"failed","result":{"name":"Plan.pdf"}})"_ba
            << u"Plan.pdf"_s;
        QTest::newRow("nothing") << R"({"name":"save_artifact","arguments":"bad","status":"running"})"_ba
                                 << QString();
    }
    void stepDetail()
    {
        QFETCH(QByteArray, step);
        QFETCH(QString, detail);
        const std::optional<QString> shown = agentStepDetail(Json::parse(step.toStdString()));
        QCOMPARE(shown.value_or(QString()), detail);
        // A step without a detail must answer no value at all. The line above can't tell that from
        // an empty string, since value_or() turns both into one.
        QCOMPARE(shown.has_value(), !detail.isEmpty());
    }

    // What a running task does now, first match wins.
    void activity_data()
    {
        QTest::addColumn<QByteArray>("requests");
        QTest::addColumn<QByteArray>("pending");
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<bool>("finalReady");
        QTest::addColumn<QString>("text");
        QTest::newRow("saving") << "[]"_ba
                                << "[]"_ba
                                << "[]"_ba << true << T(u"i18n.agent_saving_result"_s);
        QTest::newRow("no-request") << "[]"_ba
                                    << "[]"_ba
                                    << "[]"_ba << false << T(u"i18n.agent_preparing"_s);
        QTest::newRow("retrying") << R"([{"status":"retrying"}])"_ba
                                  << "[]"_ba
                                  << "[]"_ba << false << T(u"i18n.agent_retry_wait"_s);
        QTest::newRow("tools-off") << R"([{"status":"running","tools_enabled":false}])"_ba
                                   << "[]"_ba
                                   << "[]"_ba << false << T(u"i18n.agent_organizing_answer"_s);
        // Without the flag, tools count as enabled: the text is that of waiting for the model, not
        // of organizing the answer.
        QTest::newRow("tools-absent") << R"([{"status":"running"}])"_ba
                                      << "[]"_ba
                                      << "[]"_ba << false << T(u"i18n.agent_waiting_model"_s);
        // The pending entry points into the steps by index, and that step is running. Its name is
        // not a known tool, so the general text is used.
        QTest::newRow("tool-running")
            << "[]"_ba
            << R"([{"step":0,"name":"nope"}])"_ba
            << R"([{"name":"nope","status":"running"}])"_ba << false << T(u"i18n.agent_tool_unknown"_s);
        // Index 3 in a list of one step must be passed over, not read, which leaves the text for
        // preparing.
        QTest::newRow("step-out-of-range") << "[]"_ba
                                           << R"([{"step":3,"name":"search_web"}])"_ba
                                           << R"([{"name":"search_web","status":"running"}])"_ba << false
                                           << T(u"i18n.agent_preparing"_s);
    }
    void activity()
    {
        QFETCH(QByteArray, requests);
        QFETCH(QByteArray, pending);
        QFETCH(QByteArray, steps);
        QFETCH(bool, finalReady);
        QFETCH(QString, text);
        AgentTask task = taskWith(u"running"_s);
        for (const Json &entry : parse(requests.constData()))
            task.requests.push_back(entry);
        for (const Json &entry : parse(pending.constData()))
            task.pending.push_back(entry);
        for (const Json &entry : parse(steps.constData()))
            task.steps.push_back(entry);
        task.finalReady = finalReady;
        QCOMPARE(agentActivity(task), text);
    }

    // The recovery offered for a stop, by its code and the last request.
    void recovery_data()
    {
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QByteArray>("lastRequest");
        QTest::addColumn<bool>("contextBlocked");
        // Held as int, so the column needs no meta type for the enum.
        QTest::addColumn<int>("action");
        using A = AgentRecoveryAction;
        QTest::newRow("plain-pause") << QString() << false << "{}"_ba << false << int(A::resume);
        // 503 and 429 are answers that may pass with time, so the task can be resumed; 404 in the
        // next row but one will not, and leads to the service instead.
        QTest::newRow("other-503") << u"other"_s << true << R"({"http_status":503})"_ba << false
                                   << int(A::resume);
        QTest::newRow("other-429") << u"other"_s << true << R"({"http_status":429})"_ba << false
                                   << int(A::resume);
        QTest::newRow("other-404") << u"other"_s << true << R"({"http_status":404})"_ba << false
                                   << int(A::service);
        // A status written as text is not taken for the number, so this row is handled like a
        // lasting failure.
        QTest::newRow("other-status-text")
            << u"other"_s << true << R"({"http_status":"503"})"_ba << false << int(A::service);
        QTest::newRow("network") << u"network"_s << true << "{}"_ba << false << int(A::resume);
        QTest::newRow("tools-disabled")
            << u"tools_disabled"_s << true << "{}"_ba << false << int(A::model);
        QTest::newRow("chat-changed")
            << u"i18n.agent_chat_changed"_s << true << "{}"_ba << false << int(A::chat);
        QTest::newRow("disabled") << u"i18n.agent_disabled"_s << true << "{}"_ba << false
                                  << int(A::settings);
        QTest::newRow("context") << u"context"_s << true << "{}"_ba << false << int(A::context);
        // With no code on the task, the code of the last request decides, but only if the task
        // holds an error. The next row has the same request without one and is a plain pause.
        QTest::newRow("old-task-code")
            << QString() << true << R"({"code":"auth"})"_ba << false << int(A::service);
        QTest::newRow("old-task-no-error")
            << QString() << false << R"({"code":"auth"})"_ba << false << int(A::resume);
        // "auth" alone would lead to the service; a blocked context comes before any code.
        QTest::newRow("blocked-wins") << u"auth"_s << true << "{}"_ba << true << int(A::context);
    }
    void recovery()
    {
        QFETCH(QString, errorCode);
        QFETCH(bool, error);
        QFETCH(QByteArray, lastRequest);
        QFETCH(bool, contextBlocked);
        QFETCH(int, action);
        AgentTask task = taskWith(u"failed"_s);
        // Code and error are set only when the row has them, so the other rows keep what create()
        // left there.
        if (!errorCode.isEmpty())
            task.errorCode = errorCode;
        if (error)
            task.error = u"stopped"_s;
        // There is one request in every row, if only an empty object, so a missing code or
        // http_status is covered here and an empty request list is not.
        task.requests.push_back(parse(lastRequest.constData()));
        task.contextBlocked = contextBlocked;
        QCOMPARE(int(agentRecoveryAction(task)), action);
    }
};

// Q_OBJECT is used in a source file, so the code moc generates is included below, after the class
// it refers to.
TALVANE_TEST_GUILESS_MAIN(AgentPresentationTest)
#include "agent_presentation_test.moc"
