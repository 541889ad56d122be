/*
 * Checks how the storefront policy recognises OpenAI services, and that a desktop build neither
 * blocks them nor starts usage statistics. Recognition is a static function tested on plain text,
 * while the other tests use shared instances and wait for their tasks with `await`. Their signal
 * spies are attached before the first call, so a notification from any later step is counted.
 */
#include "core/storefront_policy.h"

#include "await_task.h"
#include "core/platform.h"
#include "core/umeng_diagnostics.h"
#include "test_main.h"

#include <QSignalSpy>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

class StorefrontPolicyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The desktop build answers the platform tests as constants.
    void platformTests()
    {
        // These are checked while compiling, so a wrong constant stops the build before any test
        // runs.
        static_assert(isDesktopApp);
        static_assert(!supportsWatchCompanion);
        static_assert(supportsQrScan);
    }

    // The OpenAI service test looks at the model id, the preset id and the host.
    void isOpenAI_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("presetId");
        QTest::addColumn<bool>("expected");
        // Blanks, the leading tilde and case are ignored, which leaves "openai/x". The address
        // does not match, so the model id alone decides.
        QTest::newRow("model with blanks and case")
            << u"https://x.example"_s << u" ~OpenAI/x "_s << QString() << true;
        QTest::newRow("openai/ model") << QString() << u"openai/gpt"_s << QString() << true;
        QTest::newRow("preset id any case") << QString() << QString() << u"OpenAI"_s << true;
        QTest::newRow("api host") << u"https://api.openai.com/v1"_s << QString() << QString() << true;
        // A trailing dot is the fully qualified spelling of the same host.
        QTest::newRow("domain with trailing dot")
            << u" https://openai.com./v1"_s << QString() << QString() << true;
        // This host ends in "openai.com", so a bare suffix test would accept it; the match has to
        // start at a label boundary.
        QTest::newRow("look-alike domain")
            << u"https://notopenai.com/v1"_s << QString() << QString() << false;
        QTest::newRow("domain as a path")
            << u"https://x.example/openai.com"_s << QString() << QString() << false;
        QTest::newRow("unparsable address")
            << u"https://exa mple.com:x/"_s << QString() << QString() << false;
        QTest::newRow("unrelated") << u"https://api.deepseek.com"_s << u"deepseek-chat"_s
                                   << u"deepseek"_s << false;
        // The prefix counts only at the start of the model id, not further in.
        QTest::newRow("openai inside a model id") << QString() << u"my-openai/x"_s << QString() << false;
    }
    void isOpenAI()
    {
        QFETCH(QString, baseUrl);
        QFETCH(QString, model);
        QFETCH(QString, presetId);
        QFETCH(bool, expected);
        QCOMPARE(StorefrontPolicy::isOpenAI(baseUrl, model, presetId), expected);
    }

    // On the desktop nothing is blocked or refused, OpenAI services included, and nothing notifies.
    void desktopAllowsEverything()
    {
        StorefrontPolicy &policy = StorefrontPolicy::instance();
        QSignalSpy changed(&policy, &StorefrontPolicy::changed);
        const QString openAi = u"https://api.openai.com/v1"_s;
        // The recognition table marks this same address as OpenAI, so the answer here comes from
        // the platform and not from a failed match.
        QVERIFY(!policy.blocks(openAi, u"gpt-4.1-mini"_s, u"openai"_s));
        QVERIFY(!policy.blocks(u"https://x.example"_s, u"openai/gpt"_s));
        await(policy.requireAllowed(openAi, u"gpt-4.1-mini"_s, u"openai"_s));
        await(policy.requireAllowed(u"https://x.example"_s, u"~openai/gpt"_s));
        await(policy.refresh());
        QCOMPARE(changed.count(), 0);
    }

    // Usage statistics are unsupported on the desktop: loading starts nothing and does not notify.
    void diagnosticsStayOff()
    {
        UmengDiagnostics &diagnostics = UmengDiagnostics::instance();
        QSignalSpy changed(&diagnostics, &UmengDiagnostics::changed);
        QVERIFY(!diagnostics.supported());
        await(diagnostics.load());
        QCOMPARE(changed.count(), 0);
        // The setting stays without a value, which is different from being switched off.
        QVERIFY(!diagnostics.enabled().has_value());
        QVERIFY(!diagnostics.started());
    }
};

TALVANE_TEST_GUILESS_MAIN(StorefrontPolicyTest)
#include "storefront_policy_test.moc"
