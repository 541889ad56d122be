/*
 * Checks how a service address leads to the web page where its API key can be obtained. Tables of
 * addresses run through the lookup for text services and the one for speech services, with
 * expected pages taken from ApiKeyPages::defaults() so that the rows follow the defaults. The last
 * test checks the defaults themselves, then saves settings through the provider fixture and
 * expects ApiKeyPages::current() and the lookup without a pages argument to use them.
 */
#include "provider/api_key_pages.h"

#include "core/chat_store.h"

#include "provider_fixture.h"
#include "test_main.h"

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

// QTest stores table cells as QVariant, so the enum needs a metatype before it can be a column
// type or be read by QFETCH.
Q_DECLARE_METATYPE(talvane::VoiceProtocol)

class ApiKeyPagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The key page is found by the host alone, for HTTPS addresses without user information.
    void textKeyPage_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("page");
        const ApiKeyPages pages = ApiKeyPages::defaults();
        QTest::newRow("preset address")
            << u"https://api.openai.com/v1"_s << pages.providerKeyPages[u"openai"_s];
        // Surrounding spaces are dropped, and neither the port nor the path has a say: the host
        // api.groq.com alone decides.
        QTest::newRow("other path, port, spaces")
            << u"  https://api.groq.com:443/v9/x  "_s << pages.providerKeyPages[u"groq"_s];
        QTest::newRow("upper-case host")
            << u"HTTPS://API.DEEPSEEK.COM"_s << pages.providerKeyPages[u"deepseek"_s];
        QTest::newRow("plain http") << u"http://api.openai.com/v1"_s << QString();
        QTest::newRow("user information") << u"https://me@api.openai.com/v1"_s << QString();
        // The host has to match as a whole; ending in a known host is not enough.
        QTest::newRow("subdomain") << u"https://eu.api.openai.com/v1"_s << QString();
        QTest::newRow("unknown host") << u"https://example.com/v1"_s << QString();
        QTest::newRow("not an address") << u"::::"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void textKeyPage()
    {
        QFETCH(QString, address);
        QFETCH(QString, page);
        // A missing result becomes an empty string here, so rows with an empty page expect that no
        // page is found.
        QCOMPARE(textApiKeyUrlForEndpoint(address, ApiKeyPages::defaults()).value_or(QString()), page);
    }

    // Speech services: fixed hosts for DeepSeek, MiMo and Doubao; the text rule for OpenAI-compatible
    // ones.
    void voiceKeyPage_data()
    {
        QTest::addColumn<VoiceProtocol>("protocol");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("page");
        const ApiKeyPages pages = ApiKeyPages::defaults();
        QTest::newRow("deepseek at its host")
            << VoiceProtocol::deepseek << u"https://api.deepseek.com/v1"_s
            << pages.providerKeyPages[u"deepseek"_s];
        // This address does have a page under the text rule, so an empty result proves that the
        // DeepSeek protocol accepts its own host only.
        QTest::newRow("deepseek elsewhere")
            << VoiceProtocol::deepseek << u"https://api.openai.com/v1"_s << QString();
        QTest::newRow("mimo") << VoiceProtocol::mimo << u"https://"_s + pages.mimoSpeechHost + u"/v1"_s
                              << pages.mimoKeyPage;
        QTest::newRow("doubao") << VoiceProtocol::doubao << u"https://"_s + pages.doubaoSpeechHost
                                << pages.doubaoKeyPage;
        QTest::newRow("doubao over http")
            << VoiceProtocol::doubao << u"http://"_s + pages.doubaoSpeechHost << QString();
        QTest::newRow("openai-compatible at a text preset host")
            << VoiceProtocol::openAi << u"https://api.siliconflow.cn/v1"_s
            << pages.providerKeyPages[u"siliconflow"_s];
    }
    void voiceKeyPage()
    {
        QFETCH(VoiceProtocol, protocol);
        QFETCH(QString, address);
        QFETCH(QString, page);
        QCOMPARE(
            voiceApiKeyUrlForEndpoint(protocol, address, ApiKeyPages::defaults()).value_or(QString()),
            page);
    }

    // Every preset has a key page on HTTPS, and settings replace the defaults.
    void pagesAreSettings()
    {
        const ApiKeyPages defaults = ApiKeyPages::defaults();
        // A preset added to or removed from the defaults needs this count changed with it.
        QCOMPARE(defaults.providerKeyPages.size(), 19);
        for (const QString &page : defaults.providerKeyPages)
            QVERIFY2(page.startsWith(u"https://"_s), qPrintable(page));
        QVERIFY(defaults.apiKeyGuidePage.endsWith(u"/app/talvane/help/apikey"_s));

        ProviderFixture f;
        // The setting name is "api_key_page_" followed by the provider's key in the map, here
        // "openai".
        f.store->saveSetting(u"api_key_page_openai"_s, u"https://keys.example/openai"_s);
        // A blank value counts as not set, so the guide page keeps its default instead of becoming
        // a single space.
        f.store->saveSetting(u"api_key_guide_page"_s, u" "_s);
        const ApiKeyPages pages = ApiKeyPages::current();
        QCOMPARE(pages.providerKeyPages[u"openai"_s], u"https://keys.example/openai"_s);
        QCOMPARE(pages.apiKeyGuidePage, defaults.apiKeyGuidePage);
        // Called without pages, the lookup goes by the current settings, so it has to return the
        // address saved above.
        QCOMPARE(textApiKeyUrlForEndpoint(u"https://api.openai.com/v1"_s),
                 u"https://keys.example/openai"_s);
    }
};

TALVANE_TEST_GUILESS_MAIN(ApiKeyPagesTest)
#include "api_key_pages_test.moc"
