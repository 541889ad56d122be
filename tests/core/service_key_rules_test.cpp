/*
 * Checks the rules that decide whether a provider's address belongs to DeepSeek, whether a speech
 * service may reuse that provider's key, and which search service such a provider brings along.
 * The address tests come in two widths: the wider one looks at scheme, host and port, the narrower
 * one also at the path. The key rule for DeepSeek speech follows the narrower one, while OpenAI
 * and Mimo speech ask for equal addresses. The last test follows one provider from recognition to
 * the search settings made from it.
 */
#include "core/service_key_rules.h"

#include "core/search_service.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// The id 7 and the name "P" come back in implicitSearchService as "text_7" and "P", so changing
// them here means changing that test. Designated initialisers have to follow the order of the
// struct's members.
ProviderConfig providerAt(const QString &baseUrl, ApiProtocol protocol = ApiProtocol::openAi)
{
    return {.id = 7, .name = u"P"_s, .baseUrl = baseUrl, .model = u"m"_s, .protocol = protocol};
}

} // namespace

class ServiceKeyRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Which provider addresses count as DeepSeek's API, for search and for speech keys.
    void deepSeekAddress_data()
    {
        QTest::addColumn<QString>("baseUrl");
        // The second flag is the narrower: in each row where chat is true, api is true as well,
        // but not the other way round.
        QTest::addColumn<bool>("api");
        QTest::addColumn<bool>("chat");
        QTest::newRow("root") << u"https://api.deepseek.com"_s << true << true;
        QTest::newRow("root slash") << u"https://api.deepseek.com/"_s << true << true;
        QTest::newRow("v1") << u"https://api.deepseek.com/v1"_s << true << true;
        QTest::newRow("v1 slash") << u"https://api.deepseek.com/v1/"_s << true << true;
        // One trailing slash is tolerated, two are not. The host still matches, so only the chat
        // flag falls.
        QTest::newRow("v1 two slashes") << u"https://api.deepseek.com/v1//"_s << true << false;
        QTest::newRow("anthropic") << u"https://api.deepseek.com/anthropic"_s << true << true;
        QTest::newRow("other path") << u"https://api.deepseek.com/beta"_s << true << false;
        // 443 is the default port of https, so naming it changes nothing; 8443 below fails both
        // tests.
        QTest::newRow("explicit 443") << u"https://api.deepseek.com:443/v1"_s << true << true;
        // Scheme and host are compared without regard to case.
        QTest::newRow("upper-case scheme and host") << u"HTTPS://API.DeepSeek.com/v1"_s << true << true;
        QTest::newRow("other port") << u"https://api.deepseek.com:8443/v1"_s << false << false;
        QTest::newRow("http") << u"http://api.deepseek.com/v1"_s << false << false;
        QTest::newRow("user information") << u"https://u@api.deepseek.com/v1"_s << false << false;
        // A bare question mark is enough for a refusal, even with nothing after it.
        QTest::newRow("empty query") << u"https://api.deepseek.com/v1?"_s << false << false;
        QTest::newRow("fragment") << u"https://api.deepseek.com/v1#x"_s << false << false;
        // The host must match as a whole: neither a longer name that begins with it nor, in the
        // next row, a subdomain that ends with it is accepted.
        QTest::newRow("look-alike host") << u"https://api.deepseek.com.evil.test/v1"_s << false << false;
        QTest::newRow("subdomain") << u"https://x.api.deepseek.com/v1"_s << false << false;
        // Without a scheme the text has no host part to compare.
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
        // The literal above and the search service's own default must agree, so the two
        // definitions cannot drift apart.
        QCOMPARE(deepSeekSearchEndpoint(), searchServiceDefaultEndpoint(SearchService::deepseek));
        QCOMPARE(deepSeekSpeechBaseUrl(), u"https://api.deepseek.com/v1"_s);
    }

    // When a speech service may send the key of the provider it is bound to.
    void reuseVoiceKey_data()
    {
        QTest::addColumn<VoiceProtocol>("protocol");
        QTest::addColumn<QString>("speechBaseUrl");
        QTest::addColumn<QString>("providerBaseUrl");
        QTest::addColumn<ApiProtocol>("providerProtocol");
        QTest::addColumn<bool>("reuse");
        const QString deepSeekSpeech = u"https://api.deepseek.com/v1"_s;
        const QString openAi = u"https://api.openai.com/v1"_s;
        // The two addresses differ, yet the key may be reused: DeepSeek speech asks for a DeepSeek
        // chat address on the provider's side, not for an equal one.
        QTest::newRow("deepseek, provider at root")
            << VoiceProtocol::deepseek << deepSeekSpeech << u"https://api.deepseek.com"_s
            << ApiProtocol::openAi << true;
        // The provider's protocol plays no part for DeepSeek, unlike for OpenAI below.
        QTest::newRow("deepseek, anthropic path")
            << VoiceProtocol::deepseek << deepSeekSpeech << u"https://api.deepseek.com/anthropic"_s
            << ApiProtocol::anthropic << true;
        // The speech address itself has to be exact; here even one trailing slash refuses the key.
        QTest::newRow("deepseek, speech address with slash")
            << VoiceProtocol::deepseek << deepSeekSpeech + u'/' << u"https://api.deepseek.com/v1"_s
            << ApiProtocol::openAi << false;
        QTest::newRow("deepseek, provider moved away")
            << VoiceProtocol::deepseek << deepSeekSpeech << u"https://proxy.example.com/v1"_s
            << ApiProtocol::openAi << false;
        // "/beta" is on the right host but is no chat address (api true, chat false in the table
        // above), and that is not enough for reuse.
        QTest::newRow("deepseek, provider on other path")
            << VoiceProtocol::deepseek << deepSeekSpeech << u"https://api.deepseek.com/beta"_s
            << ApiProtocol::openAi << false;
        QTest::newRow("deepseek, other speech host")
            << VoiceProtocol::deepseek << u"https://speech.example.com/v1"_s
            << u"https://api.deepseek.com/v1"_s << ApiProtocol::openAi << false;
        // Doubao refuses even when both addresses are the same.
        QTest::newRow("doubao, same address")
            << VoiceProtocol::doubao << openAi << openAi << ApiProtocol::openAi << false;
        QTest::newRow("openAi, same address")
            << VoiceProtocol::openAi << openAi << openAi << ApiProtocol::openAi << true;
        QTest::newRow("openAi, provider moved to another host")
            << VoiceProtocol::openAi << openAi << u"https://other.example.com/v1"_s
            << ApiProtocol::openAi << false;
        // Equal addresses are not enough for OpenAI speech: the provider must speak the OpenAI
        // protocol too.
        QTest::newRow("openAi, anthropic provider")
            << VoiceProtocol::openAi << openAi << openAi << ApiProtocol::anthropic << false;
        // The comparison is textual, so a slash on one side only makes the addresses different.
        QTest::newRow("openAi, trailing slash differs")
            << VoiceProtocol::openAi << openAi + u'/' << openAi << ApiProtocol::openAi << false;
        QTest::newRow("mimo, same address")
            << VoiceProtocol::mimo << u"https://mimo.example.com/v1"_s
            << u"https://mimo.example.com/v1"_s << ApiProtocol::openAi << true;
        // The same host is not enough; "/v1" and "/v2" count as different addresses.
        QTest::newRow("mimo, other path")
            << VoiceProtocol::mimo << u"https://mimo.example.com/v1"_s
            << u"https://mimo.example.com/v2"_s << ApiProtocol::openAi << false;
    }
    void reuseVoiceKey()
    {
        QFETCH(VoiceProtocol, protocol);
        QFETCH(QString, speechBaseUrl);
        QFETCH(QString, providerBaseUrl);
        QFETCH(ApiProtocol, providerProtocol);
        QFETCH(bool, reuse);
        QCOMPARE(
            canReuseVoiceKey(protocol, speechBaseUrl, providerAt(providerBaseUrl, providerProtocol)),
            reuse);
    }

    // A DeepSeek provider, whatever its protocol, brings a bound DeepSeek search service.
    void implicitSearchService()
    {
        // The provider sits on the anthropic path, which shows below that the search endpoint is
        // the fixed one and not built from the provider's own address.
        const ProviderConfig provider = providerAt(u"https://api.deepseek.com/anthropic"_s,
                                                   ApiProtocol::anthropic);
        QVERIFY(supportsDeepSeekSearch(provider));
        QVERIFY(!supportsDeepSeekSearch(providerAt(u"https://api.openai.com/v1"_s)));
        const SearchProviderConfig service = implicitDeepSeekSearchService(provider);
        // The id is "text_" followed by the provider's id, so provider 7 gives "text_7".
        QCOMPARE(service.id, u"text_7"_s);
        QCOMPARE(service.name, u"P"_s);
        QCOMPARE(service.service, SearchService::deepseek);
        QCOMPARE(service.endpoint, u"https://api.deepseek.com/v1/tools/search"_s);
        // These three are the same defaults that a stored search provider takes for members it
        // leaves out.
        QCOMPARE(service.maxResults, 5);
        QCOMPARE(service.detailed, false);
        QCOMPARE(service.timeRange, SearchTimeRange::any);
        // This binds the service to the provider it was made from.
        QCOMPARE(service.textProviderId, qint64(7));
    }
};

TALVANE_TEST_GUILESS_MAIN(ServiceKeyRulesTest)
#include "service_key_rules_test.moc"
