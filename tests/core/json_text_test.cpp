#include "core/json.h"

#include "test_main.h"

#include <string>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// An object of `count` distinct keys "k0", "k1", … with their numbers as
/// values, then `tail` before the closing brace.
std::string manyKeys(int count, const std::string &tail = {})
{
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return text + tail + "}";
}

} // namespace

class JsonTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Text from outside reads as Json::parse reads it: the same value, member
    // order and repeated keys, and the same failures.
    void readsLikeTheLibrary_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("scalars")
            << R"([null,true,false,-0,0,-7,18446744073709551615,1.5e3,"é\u4e2d"])"_ba;
        QTest::newRow("beyond 64 bits") << R"([18446744073709551616,-9223372036854775809])"_ba;
        QTest::newRow("member order") << R"({"b":1,"a":{"d":[],"c":{}},"e":[{"f":null}]})"_ba;
        QTest::newRow("repeated key") << R"({"a":1,"b":2,"a":{"x":[3]},"b":4})"_ba;
        QTest::newRow("repeated key among many")
            << QByteArray::fromStdString(manyKeys(100, R"(,"k3":"again","k99":[1],"new":0)"));
        QTest::newRow("repeated key at the index threshold")
            << QByteArray::fromStdString(manyKeys(32, R"(,"k31":"again","k0":1)"));
        QTest::newRow("objects in a list")
            << QByteArray::fromStdString("[" + manyKeys(40) + "," + manyKeys(40, R"(,"k1":0)") + "]");
        QTest::newRow("scalar alone") << "  42 "_ba;
        QTest::newRow("empty") << ""_ba;
        QTest::newRow("trailing text") << R"({"a":1} x)"_ba;
        QTest::newRow("second value") << R"({"a":1}{"b":2})"_ba;
        QTest::newRow("unclosed") << R"({"a":[1,2)"_ba;
        QTest::newRow("bad literal") << R"({"a":tru})"_ba;
        QTest::newRow("number overflow") << R"({"a":1e500})"_ba;
        QTest::newRow("invalid UTF-8") << "[\"\xff\"]"_ba;
        QTest::newRow("control character") << "[\"a\x01\"]"_ba;
    }
    void readsLikeTheLibrary()
    {
        QFETCH(QByteArray, text);
        const std::string utf8 = text.toStdString();
        const Json expected = Json::parse(utf8, nullptr, false);
        const Json read = jsonParseText(utf8, false);
        QCOMPARE(read.is_discarded(), expected.is_discarded());
        if (!expected.is_discarded()) {
            QCOMPARE(read.dump(), expected.dump());
            QVERIFY(read == expected);
            return;
        }
        // With exceptions, the library's own exception, of the same kind.
        int expectedId = 0;
        try {
            const Json thrown = Json::parse(utf8);
            Q_UNUSED(thrown);
        } catch (const Json::exception &error) {
            expectedId = error.id;
        }
        try {
            const Json thrown = jsonParseText(utf8);
            Q_UNUSED(thrown);
            QFAIL("no exception");
        } catch (const Json::parse_error &error) {
            QCOMPARE(error.id, expectedId);
        } catch (const Json::out_of_range &error) {
            QCOMPARE(error.id, expectedId);
        }
    }

    // One object of very many keys reads in time linear in its size (Json's
    // own parse takes minutes here), repeated keys still at their first place.
    void manyKeysInOneObject()
    {
        const Json read = jsonParseText(manyKeys(60000, R"(,"k0":"last","k59999":"end")"));
        QCOMPARE(read.size(), std::size_t(60000));
        QCOMPARE(read.begin().key(), "k0");
        QCOMPARE(read.begin().value(), "last");
        QCOMPARE(read["k59999"], "end");
        QCOMPARE(read["k30000"], 30000);
    }
};

TALVANE_TEST_GUILESS_MAIN(JsonTextTest)
#include "json_text_test.moc"
