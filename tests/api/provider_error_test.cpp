/*
 * Checks which provider response bodies ProviderError::isContextLimit() takes as a sign that the
 * request was too long. contextLimit_data() supplies raw bodies with the expected verdict, and Qt
 * Test runs contextLimit() once for each row. The bodies are JSON errors and plain text, in
 * English and Chinese, with rows that must not match beside those that must.
 */
#include "api/provider_error.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

class ProviderErrorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contextLimit_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("limit");
        QTest::newRow("openai code")
            << "{\"error\":{\"message\":\"x\",\"type\":\"invalid_request_error\",\"code\":\"context_length_exceeded\"}}"_ba
            << true;
        QTest::newRow("maximum context length")
            << "{\"error\":{\"message\":\"This model's maximum context length is 8192 tokens.\"}}"_ba
            << true;
        QTest::newRow("chinese error text") << "{\"error\":\"上下文长度超过限制\"}"_ba << true;
        QTest::newRow("plain prompt too long") << "The prompt is too long for this model"_ba << true;
        QTest::newRow("anthropic")
            << "{\"type\":\"error\",\"error\":{\"type\":\"invalid_request_error\",\"message\":\"prompt is too long: 210000 tokens > 200000 maximum\"}}"_ba
            << true;
        QTest::newRow("input length")
            << "{\"message\":\"Input length 9000 exceeds the maximum\"}"_ba << true;
        QTest::newRow("invalid key")
            << "{\"error\":{\"message\":\"Invalid API key\",\"code\":\"invalid_api_key\"}}"_ba << false;
        // The marker alone does not decide: inside a JSON array it gives false, while as bare
        // text, even in capitals, it gives true.
        QTest::newRow("json array") << "[\"context_length_exceeded\"]"_ba << false;
        QTest::newRow("upper-case marker") << "CONTEXT_LENGTH_EXCEEDED"_ba << true;
        // A line break between the words keeps them from matching.
        QTest::newRow("pattern across line break") << "context length\nexceeded"_ba << false;
    }
    void contextLimit()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, limit);
        QCOMPARE(ProviderError::isContextLimit(body), limit);
    }
};

TALVANE_TEST_GUILESS_MAIN(ProviderErrorTest)
#include "provider_error_test.moc"
