/*
 * Checks how an agent task is created, turned into JSON and read back, and which keys its rows
 * take in the settings table. Most tests go through the same path: stored text is parsed into a
 * task, its fields are checked, and the task is written again and compared as text. Bad input is
 * made by changing one member of a valid task, so the refusal can be traced to that member. The
 * key patterns are run against a real SQLite table, and the short reader that yields just a task's
 * id and topic is tested on its own.
 */
#include "agent/agent_task.h"

#include "agent_task_fixtures.h"
#include "core/database.h"
#include "core/errors.h"
#include "test_main.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// The written order of the members, compared as a list, so a moved, added or dropped member fails
// just as a renamed one does. A new member of a task has to be added here and to the full and
// empty fixtures at the same position.
const QStringList memberOrder{u"id"_s,
                              u"createdAt"_s,
                              u"providerId"_s,
                              u"model"_s,
                              u"protocol"_s,
                              u"projectId"_s,
                              u"goal"_s,
                              u"systemPrompt"_s,
                              u"endpoint"_s,
                              u"topicId"_s,
                              u"userMessageId"_s,
                              u"answerMessageId"_s,
                              u"totalMs"_s,
                              u"outputTokenLimit"_s,
                              u"finishNotice"_s,
                              u"requests"_s,
                              u"providerName"_s,
                              u"providerPresetId"_s,
                              u"contextTokens"_s,
                              u"contextWindowTokens"_s,
                              u"contextCompacted"_s,
                              u"contextBlocked"_s,
                              u"status"_s,
                              u"answer"_s,
                              u"error"_s,
                              u"errorCode"_s,
                              u"rounds"_s,
                              u"calls"_s,
                              u"inputTokens"_s,
                              u"outputTokens"_s,
                              u"usageComplete"_s,
                              u"finalReady"_s,
                              u"instructions"_s,
                              u"messages"_s,
                              u"pending"_s,
                              u"steps"_s,
                              u"artifacts"_s,
                              u"sources"_s};

// Lists the names in the order the object iterates them. This relies on Json keeping insertion
// order; with a type that sorts its keys, "answer" would come first and the comparison with
// memberOrder would fail.
QStringList membersOf(const Json &object)
{
    QStringList names;
    for (auto it = object.begin(); it != object.end(); ++it)
        names << QString::fromStdString(it.key());
    return names;
}

} // namespace

// In QtTest a slot named with the suffix _data fills a table, and the slot without the suffix then
// runs once for each row, reading its columns with QFETCH by name and type.
class AgentTaskTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A new task takes the start values, a fresh lower-case UUID, the current
    // time, status "paused", complete usage and zero limits and time.
    void create()
    {
        // The clock is read before and after the call, so createdAt can be checked as a range
        // without a fixed time.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const AgentTask task = AgentTask::create({.endpoint = u"https://api.example.com/v1"_s,
                                                  .goal = u"Find flights"_s,
                                                  .model = u"gpt-4.1"_s,
                                                  .projectId = std::nullopt,
                                                  .protocol = ApiProtocol::anthropic,
                                                  .providerId = 3,
                                                  .providerName = u"Claude"_s,
                                                  .providerPresetId = std::nullopt,
                                                  .systemPrompt = u"Be brief"_s,
                                                  .topicId = 12,
                                                  .userMessageId = 40});
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        // The fixed 4 in the third group is the version of a random UUID, and the first character
        // of the fourth group, one of 8, 9, a or b, is its variant. Upper-case digits or
        // surrounding braces would not match.
        QVERIFY(QRegularExpression(
                    u"^[a-f0-9]{8}-[a-f0-9]{4}-4[a-f0-9]{3}-[89ab][a-f0-9]{3}-[a-f0-9]{12}$"_s)
                    .match(task.id)
                    .hasMatch());
        QVERIFY(task.createdAt >= before && task.createdAt <= after);
        QCOMPARE(task.status, u"paused"_s);
        QCOMPARE(task.answer, u""_s);
        QVERIFY(task.usageComplete);
        QCOMPARE(task.outputTokenLimit, 0);
        QCOMPARE(task.totalMs, 0);
        QCOMPARE(task.topicId, 12);
        QCOMPARE(task.userMessageId, 40);
        QCOMPARE(task.providerName, u"Claude"_s);
        QVERIFY(task.providerPresetId == std::nullopt);
        QVERIFY(task.answerMessageId == std::nullopt);
        QCOMPARE(task.protocol, ApiProtocol::anthropic);
        QVERIFY(task.canResume());
        // Even empty start values give a new id on each call, so ids do not depend on the content.
        QVERIFY(AgentTask::create({}).id != task.id);

        const Json json = task.toJson();
        QCOMPARE(membersOf(json), memberOrder);
        QVERIFY(json["protocol"] == "anthropic");
        // An optional field without a value is written as null, not left out, which keeps the full
        // member list in every written task.
        QVERIFY(json["projectId"].is_null());
        // A new task starts with a time of 0, which differs from the null written for a stored
        // task that never had totalMs.
        QVERIFY(json["totalMs"] == 0);
        // What a new task writes, it reads back unchanged.
        QCOMPARE(AgentTask::fromJson(json).toJsonText(), task.toJsonText());
    }

    // Reading and writing again gives the same 38 members in the fixed order,
    // byte for byte, nested records and their member order included.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("full") << QString::fromUtf8(fullTask);
        QTest::newRow("empty values") << QString::fromUtf8(emptyTask);
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        const AgentTask task = AgentTask::fromJsonText(text);
        // The fixture is itself the expected result, so no second copy of the text has to be kept
        // in step.
        QCOMPARE(task.toJsonText(), text);
        QCOMPARE(membersOf(task.toJson()), memberOrder);
        // Equal content gives equal text: the store compares tasks this way.
        AgentTask copy = task;
        QCOMPARE(copy.toJsonText(), task.toJsonText());
        // The added source sits in the last member, so the two texts agree up to there and differ
        // only near the end.
        copy.sources.push_back(Json{{"label", "x"}});
        QVERIFY(copy.toJsonText() != task.toJsonText());
    }

    // The values of the full task land in their fields.
    void fieldsOfFullTask()
    {
        // A round trip alone would still pass if two fields of the same type were swapped both on
        // reading and on writing; naming the expected values here catches that.
        const AgentTask task = AgentTask::fromJsonText(QString::fromUtf8(fullTask));
        QCOMPARE(task.protocol, ApiProtocol::anthropic);
        QCOMPARE(task.goal, u"写一份报告 😀"_s);
        QCOMPARE(task.answer, u"Done.\n\"quoted\" \\ tab\t"_s);
        QCOMPARE(task.answerMessageId, 41);
        QCOMPARE(task.totalMs, 5230);
        QCOMPARE(task.finishNotice, u"budget"_s);
        QCOMPARE(task.instructions, (QStringList{u"Use tables"_s, u"再短一点"_s}));
        QCOMPARE(task.requests.size(), size_t(2));
        QCOMPARE(task.sources.size(), size_t(3));
        // Sources stay JSON objects, so members that only some of them have, like this flag on the
        // third, are kept.
        QVERIFY(task.sources[2]["read"] == true);
        QVERIFY(task.error == std::nullopt);
        QVERIFY(!task.usageComplete);
        QVERIFY(task.finalReady);
        QVERIFY(!task.canResume());
    }

    // Missing optional members read as "", 0, false, empty lists and none; a
    // task without totalMs keeps none and writes null.
    void absentMembersTakeDefaults()
    {
        // The text has 14 of the 38 members, so the other 24 must come from defaults.
        const AgentTask task = AgentTask::fromJsonText(QString::fromUtf8(requiredOnly));
        QCOMPARE(task.endpoint, u""_s);
        QCOMPARE(task.contextTokens, 0);
        QCOMPARE(task.contextWindowTokens, 0);
        QCOMPARE(task.outputTokenLimit, 0);
        QVERIFY(!task.contextCompacted && !task.contextBlocked && !task.finalReady);
        QVERIFY(task.totalMs == std::nullopt);
        QVERIFY(task.topicId == std::nullopt);
        QVERIFY(task.requests.empty() && task.messages.empty() && task.pending.empty()
                && task.steps.empty() && task.artifacts.empty() && task.sources.empty());
        QVERIFY(task.instructions.isEmpty());
        const Json json = task.toJson();
        // Writing fills in the members that were absent, so a short stored task has the full set
        // once it is saved again.
        QCOMPARE(membersOf(json), memberOrder);
        QVERIFY(json["totalMs"].is_null());
        QVERIFY(json["endpoint"] == "");
        QVERIFY(json["sources"] == Json::array());
        // Null reads like absent for the optional members.
        Json withNulls = Json::parse(requiredOnly);
        // The sample takes in the different kinds of optional member: text, number, boolean, list
        // of objects, list of texts and nullable id. Required members are left out, as null is
        // refused there.
        for (const char *member : {"endpoint", "contextTokens", "contextCompacted", "requests",
                                   "instructions", "sources", "finalReady", "topicId"})
            withNulls[member] = nullptr;
        QCOMPARE(AgentTask::fromJson(withNulls).toJsonText(), task.toJsonText());
    }

    // Every malformed member is refused with a message that names it; the id
    // pattern failure is the fixed "Task ID".
    void rejections_data()
    {
        QTest::addColumn<QString>("member");
        // The value is kept as JSON text so that a row can give any type, and so that null,
        // written as the four letters, stays distinct from removing the member.
        QTest::addColumn<QByteArray>("value"); // JSON text; empty removes the member
        QTest::addColumn<QString>("message");
        // Builds the expected message from its two parts: is("id", "missing") gives JSON member
        // "id" is missing.
        const auto is = [](const char *member, const char *what) {
            return u"JSON member \"%1\" is %2"_s.arg(QLatin1StringView(member), QLatin1StringView(what));
        };
        QTest::newRow("uppercase id")
            << u"id"_s << QByteArray(R"("0F8FAD5B-D9CB-469F-A165-70867728950E")") << u"Task ID"_s;
        // A valid id has 36 characters, so this row and the next test one below and one above that
        // length.
        QTest::newRow("35-character id")
            << u"id"_s << QByteArray(R"("0f8fad5b-d9cb-469f-a165-70867728950")") << u"Task ID"_s;
        QTest::newRow("37-character id")
            << u"id"_s << QByteArray(R"("0f8fad5b-d9cb-469f-a165-70867728950ee")") << u"Task ID"_s;
        // The raw string holds a backslash and an n, which the JSON parser turns into a line feed.
        // A regular expression ending in $ would accept it, because $ also matches before a final
        // line feed.
        QTest::newRow("id with a trailing line feed")
            << u"id"_s << QByteArray(R"("0f8fad5b-d9cb-469f-a165-70867728950e\n")") << u"Task ID"_s;
        // Ids become part of GLOB patterns on the settings table, where a star would match other
        // rows.
        QTest::newRow("id with a glob")
            << u"id"_s << QByteArray(R"("*f8fad5b-d9cb-469f-a165-70867728950e")") << u"Task ID"_s;
        // The type is checked before the pattern, so a number is reported as not text and not with
        // the "Task ID" message.
        QTest::newRow("numeric id") << u"id"_s << QByteArray("42") << is("id", "not text");
        QTest::newRow("missing id") << u"id"_s << QByteArray() << is("id", "missing");
        QTest::newRow("protocol by wire id") << u"protocol"_s << QByteArray(R"("openai_chat")")
                                             << u"JSON member \"protocol\" names no protocol"_s;
        // Differs from the accepted "openAi" only in the case of one letter, so names are compared
        // exactly.
        QTest::newRow("protocol openai") << u"protocol"_s << QByteArray(R"("openai")")
                                         << u"JSON member \"protocol\" names no protocol"_s;
        QTest::newRow("protocol null")
            << u"protocol"_s << QByteArray("null") << is("protocol", "not text");
        // The value is whole, but the decimal point makes the parser store a floating-point
        // number, and the reader goes by the stored type.
        QTest::newRow("float providerId")
            << u"providerId"_s << QByteArray("3.0") << is("providerId", "not an integer");
        QTest::newRow("text providerId")
            << u"providerId"_s << QByteArray(R"("3")") << is("providerId", "not an integer");
        // This is 2^64 - 1, which fits an unsigned 64-bit integer but is above the qint64 maximum
        // of 9223372036854775807. A plain conversion would wrap it to -1.
        QTest::newRow("huge createdAt")
            << u"createdAt"_s << QByteArray("18446744073709551615") << is("createdAt", "not an integer");
        // An optional member may be absent or null, but once it has a value, that value must have
        // the right type; it is not replaced by the default.
        QTest::newRow("text topicId")
            << u"topicId"_s << QByteArray(R"("12")") << is("topicId", "not an integer");
        QTest::newRow("missing status") << u"status"_s << QByteArray() << is("status", "missing");
        // Null stands for a default only in optional members; in a required one it is a wrong
        // type.
        QTest::newRow("null answer") << u"answer"_s << QByteArray("null") << is("answer", "not text");
        QTest::newRow("missing rounds") << u"rounds"_s << QByteArray() << is("rounds", "missing");
        QTest::newRow("text usageComplete")
            << u"usageComplete"_s << QByteArray(R"("true")") << is("usageComplete", "not a boolean");
        QTest::newRow("missing usageComplete")
            << u"usageComplete"_s << QByteArray() << is("usageComplete", "missing");
        QTest::newRow("numeric contextCompacted")
            << u"contextCompacted"_s << QByteArray("1") << is("contextCompacted", "not a boolean");
        QTest::newRow("numeric endpoint")
            << u"endpoint"_s << QByteArray("1") << is("endpoint", "not text");
        QTest::newRow("object requests")
            << u"requests"_s << QByteArray("{}") << is("requests", "not a list");
        QTest::newRow("number in steps")
            << u"steps"_s << QByteArray("[1]") << is("steps", "not a list of objects");
        // The first element is a valid object and the second is not, so checking just the start of
        // the list would let this through.
        QTest::newRow("list in sources")
            << u"sources"_s << QByteArray(R"([{"a":1},[]])") << is("sources", "not a list of objects");
        QTest::newRow("number in instructions") << u"instructions"_s << QByteArray(R"(["a",1])")
                                                << is("instructions", "not a list of texts");
    }
    void rejections()
    {
        QFETCH(QString, member);
        QFETCH(QByteArray, value);
        QFETCH(QString, message);
        // Starts from a task that reads without error and changes one member, so any refusal comes
        // from that change. For an optional member such as endpoint the assignment adds it.
        Json object = Json::parse(requiredOnly);
        if (value.isEmpty())
            object.erase(member.toStdString());
        else
            object[member.toStdString()] = Json::parse(value.toStdString());
        // Only FormatError is caught, so an exception of another type, such as one from the JSON
        // library, fails the test.
        try {
            (void)AgentTask::fromJson(object);
            QFAIL("the task must be refused");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    // Stored text that is not a JSON object is refused.
    void notAnObject_data()
    {
        // The first and last rows fail to parse at all, while the array and the quoted text are
        // valid JSON of the wrong kind; both cases must end in the same FormatError.
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << u"{\"id\":"_s;
        QTest::newRow("array") << u"[]"_s;
        QTest::newRow("text") << u"\"task\""_s;
        QTest::newRow("empty") << u""_s;
    }
    void notAnObject()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)AgentTask::fromJsonText(text));
    }

    // Only a completed task cannot resume.
    void canResume_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("resumable");
        QTest::newRow("paused") << u"paused"_s << true;
        QTest::newRow("failed") << u"failed"_s << true;
        // A task can be left stored as "running" when its run never got to record a stop, so that
        // status has to allow resuming too.
        QTest::newRow("running") << u"running"_s << true;
        QTest::newRow("completed") << u"completed"_s << false;
    }
    void canResume()
    {
        QFETCH(QString, status);
        QFETCH(bool, resumable);
        // Only the status changes from row to row, so the answer cannot come from another field.
        AgentTask task = AgentTask::create({});
        task.status = status;
        QCOMPARE(task.canResume(), resumable);
    }

    // The settings rows of a task and its notes; a note pattern matches the
    // task's notes only, even when the id holds pattern characters.
    void storedForms()
    {
        const QString id = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;
        QCOMPARE(AgentTask::settingsKey(id), u"agent_task:"_s + id);
        QCOMPARE(AgentTask::noteKey(id, u"report.md"_s, 5), u"agent_note:"_s + id + u":report.md:5"_s);

        // The patterns are matched by SQLite itself, because its GLOB rules, with *, ? and [ as
        // special characters, decide which rows a query reaches.
        QTemporaryDir dir;
        Database db = Database::open(dir.filePath(u"t.db"_s));
        db.execute("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        // Five rows: the task's own row, two notes of that task, one note of the task "other" and
        // one note of a task whose id is a star.
        for (const QString &key :
             {AgentTask::settingsKey(id), AgentTask::noteKey(id, u"a.md"_s, 1),
              AgentTask::noteKey(id, u"b.pdf"_s, 2), AgentTask::noteKey(u"other"_s, u"a.md"_s, 1),
              AgentTask::noteKey(u"*"_s, u"a.md"_s, 1)})
            db.run("INSERT INTO settings VALUES(?1, '')", key);
        // If the query gives no number, -1 comes back, which equals none of the expected counts.
        const auto matching = [&](const QString &pattern) {
            return db.queryInt("SELECT count(*) FROM settings WHERE key GLOB ?1", pattern).value_or(-1);
        };
        QCOMPARE(matching(AgentTask::notePattern(id)), 2);
        // Unescaped, the star would match all four notes; the expected 1 shows it is taken as a
        // plain character.
        QCOMPARE(matching(AgentTask::notePattern(u"*"_s)), 1);
        // Finds the task row and none of the four notes, so listing tasks does not pick up notes.
        QCOMPARE(matching(QString::fromLatin1(AgentTask::settingsPattern)), 1);
    }

    // What deleting a topic reads of a stored task: the text id and an integer
    // topic id; anything else about the row does not matter.
    void readLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("id");
        // QFETCH needs the exact column type, so the rows spell out std::optional<qint64> even for
        // a plain 12 or for no value.
        QTest::addColumn<std::optional<qint64>>("topicId");
        QTest::newRow("full task") << QString::fromUtf8(fullTask) << true
                                   << u"0f8fad5b-d9cb-469f-a165-70867728950e"_s
                                   << std::optional<qint64>(12);
        QTest::newRow("null topic") << u"{\"id\":\"x\",\"topicId\":null}"_s << true << u"x"_s
                                    << std::optional<qint64>();
        // Here a topic id of the wrong type reads as none and the link stays usable, whereas
        // fromJson refuses the whole task for the same value.
        QTest::newRow("text topic") << u"{\"id\":\"x\",\"topicId\":\"12\"}"_s << true << u"x"_s
                                    << std::optional<qint64>();
        QTest::newRow("no topic") << u"{\"id\":\"x\"}"_s << true << u"x"_s << std::optional<qint64>();
        // Without a text id there is no link at all, even though the topic id is a valid integer.
        QTest::newRow("numeric id") << u"{\"id\":1,\"topicId\":12}"_s << false << QString()
                                    << std::optional<qint64>();
        QTest::newRow("not JSON") << u"{broken"_s << false << QString() << std::optional<qint64>();
        QTest::newRow("array") << u"[{\"id\":\"x\"}]"_s << false << QString() << std::optional<qint64>();
    }
    void readLink()
    {
        QFETCH(QString, text);
        QFETCH(bool, readable);
        QFETCH(QString, id);
        QFETCH(std::optional<qint64>, topicId);
        const std::optional<AgentTask::Link> link = AgentTask::readLink(text);
        QCOMPARE(link.has_value(), readable);
        // In the unreadable rows the id and topic columns are only placeholders, so they are
        // compared just when a link was returned.
        if (link) {
            QCOMPARE(link->id, id);
            QCOMPARE(link->topicId, topicId);
        }
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it; without
// that include its Q_OBJECT members would have no definition.
TALVANE_TEST_GUILESS_MAIN(AgentTaskTest)
#include "agent_task_test.moc"
