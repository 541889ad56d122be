#include "core/service_key_rules.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

class ServiceKeyRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Which provider addresses count as DeepSeek's API, for search and for speech keys.
    void deepSeekAddress_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<bool>("api");
        QTest::addColumn<bool>("chat");
        QTest::newRow("root") << u"https://api.deepseek.com"_s << true << true;
        QTest::newRow("root slash") << u"https://api.deepseek.com/"_s << true << true;
        QTest::newRow("v1") << u"https://api.deepseek.com/v1"_s << true << true;
        QTest::newRow("v1 slash") << u"https://api.deepseek.com/v1/"_s << true << true;
        QTest::newRow("v1 two slashes") << u"https://api.deepseek.com/v1//"_s << true << false;
        QTest::newRow("anthropic") << u"https://api.deepseek.com/anthropic"_s << true << true;
        QTest::newRow("other path") << u"https://api.deepseek.com/beta"_s << true << false;
        QTest::newRow("explicit 443") << u"https://api.deepseek.com:443/v1"_s << true << true;
        QTest::newRow("upper-case scheme and host") << u"HTTPS://API.DeepSeek.com/v1"_s << true << true;
        QTest::newRow("other port") << u"https://api.deepseek.com:8443/v1"_s << false << false;
        QTest::newRow("http") << u"http://api.deepseek.com/v1"_s << false << false;
        QTest::newRow("user information") << u"https://u@api.deepseek.com/v1"_s << false << false;
        QTest::newRow("empty query") << u"https://api.deepseek.com/v1?"_s << false << false;
        QTest::newRow("fragment") << u"https://api.deepseek.com/v1#x"_s << false << false;
        QTest::newRow("look-alike host") << u"https://api.deepseek.com.evil.test/v1"_s << false << false;
        QTest::newRow("subdomain") << u"https://x.api.deepseek.com/v1"_s << false << false;
        QTest::newRow("not an address") << u"api.deepseek.com"_s << false << false;
        QTest::newRow("empty") << QString() << false << false;
    }
    void deepSeekAddress()
    {
        QFETCH(QString, baseUrl);
        QFETCH(bool, api);
        QFETCH(bool, chat);
        QCOMPARE(isDeepSeekApiAddress(baseUrl), api);
        QCOMPARE(isDeepSeekChatAddress(baseUrl), chat);
    }

    // The fixed DeepSeek service addresses derive from the one host.
    void endpoints()
    {
        QCOMPARE(deepSeekSearchEndpoint(), u"https://api.deepseek.com/v1/tools/search"_s);
        QCOMPARE(deepSeekSpeechBaseUrl(), u"https://api.deepseek.com/v1"_s);
    }
};

TALVANE_TEST_GUILESS_MAIN(ServiceKeyRulesTest)
#include "service_key_rules_test.moc"
