/*
 * Checks the built-in provider presets as one table: their order and groups, the form of their
 * addresses, their bundled icons, and the rule that leads from a stored provider back to its
 * preset. Most expected addresses are read from the table itself through baseUrlOf, so the
 * recognition rows keep working when an address changes. English texts are loaded before the first
 * test and stay loaded for the run. The recognition rows then read the Chinese names with
 * lookupIn, which takes the language as an argument.
 */
#include "core/provider_presets.h"

#include "i18n/i18n.h"
#include "test_main.h"

#include <QImageReader>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Recognition looks at the name, address and preset id that the rows vary. The id and model are
// fixed fillers, and the protocol keeps its default.
ProviderConfig provider(const QString &name, const QString &baseUrl,
                        std::optional<QString> presetId = {})
{
    ProviderConfig config;
    config.id = 1;
    config.name = name;
    config.baseUrl = baseUrl;
    config.model = u"m"_s;
    config.presetId = std::move(presetId);
    return config;
}

// value() throws when the id has no preset, so a misspelt id stops the test instead of supplying
// an empty address to compare with.
QString baseUrlOf(const QString &presetId)
{
    return providerPresetById(presetId).value().baseUrl;
}

} // namespace

class ProviderPresetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Nineteen presets in list order, each with its group; the desktop offers all of them.
    void listOrderAndGroups()
    {
        // The whole list is compared, so adding, dropping or moving a preset fails here until this
        // list follows.
        const QStringList expected{u"openai"_s,     u"claude"_s,   u"gemini"_s,   u"deepseek"_s,
                                   u"glm"_s,        u"qwen"_s,     u"doubao"_s,   u"baidu"_s,
                                   u"hunyuan"_s,    u"moonshot"_s, u"minimax"_s,  u"siliconflow"_s,
                                   u"openrouter"_s, u"grok"_s,     u"groq"_s,     u"mistral"_s,
                                   u"perplexity"_s, u"together"_s, u"fireworks"_s};
        QStringList ids;
        for (const ProviderPreset &preset : providerPresets())
            ids.append(preset.presetId);
        QCOMPARE(ids, expected);

        QStringList available;
        for (const ProviderPreset &preset : availableProviderPresets())
            available.append(preset.presetId);
        QCOMPARE(available, expected);

        // One id stands for each of the three groups checked here.
        QCOMPARE(providerPresetGroup(u"claude"_s), ProviderPresetGroup::international);
        QCOMPARE(providerPresetGroup(u"moonshot"_s), ProviderPresetGroup::china);
        QCOMPARE(providerPresetGroup(u"fireworks"_s), ProviderPresetGroup::aggregator);
        QCOMPARE(providerPresetById(u"claude"_s)->protocol, ApiProtocol::anthropic);
    }

    // Every preset address passes the shared validator unchanged: https, no trailing slash.
    void addressesAreValid()
    {
        for (const ProviderPreset &preset : providerPresets()) {
            // The preset id is the failure message, since the loop gives no row name to tell which
            // preset failed.
            QVERIFY2(preset.baseUrl.startsWith(u"https://"_s), qPrintable(preset.presetId));
            QVERIFY2(!preset.baseUrl.endsWith(u'/'), qPrintable(preset.presetId));
        }
        QCOMPARE(baseUrlOf(u"deepseek"_s), u"https://api.deepseek.com"_s);
        // Only the ending is compared here, while the deepseek address above is compared in full.
        QVERIFY(baseUrlOf(u"gemini"_s).endsWith(u"/v1beta/openai"_s));
    }

    // Every preset has its icon in the asset bundle, and it renders (text needs a GUI application).
    void iconsRender()
    {
        for (const ProviderPreset &preset : providerPresets()) {
            QCOMPARE(preset.iconAsset(), u"assets/provider_icons/"_s + preset.presetId + u".svg"_s);
            // iconAsset() gives a plain relative path; the ":/" prefix makes Qt look it up in the
            // compiled-in resources.
            QImageReader reader(u":/"_s + preset.iconAsset());
            // read() returns a null image both when the file is missing and when it cannot be
            // decoded; errorString() tells the two apart.
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(preset.presetId + u": "_s + reader.errorString()));
        }
    }

    // A preset id decides alone; without one, the exact address and the name in any language do.
    void recognition_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<std::optional<QString>>("presetId");
        QTest::addColumn<QString>("expected");
        const QString qwen = baseUrlOf(u"qwen"_s);
        // The column type is std::optional<QString>, and a row value must have exactly that type,
        // so a bare std::nullopt would not do.
        const std::optional<QString> none;
        QTest::newRow("preset id wins over address")
            << u"Mine"_s << u"https://x.example"_s << std::optional(u"qwen"_s) << u"qwen"_s;
        // Name and address both fit openai, yet the unknown id gives no preset: there is no
        // fallback once an id is set.
        QTest::newRow("unknown preset id")
            << u"OpenAI"_s << baseUrlOf(u"openai"_s) << std::optional(u"nope"_s) << QString();
        QTest::newRow("preset id is case-sensitive")
            << u"OpenAI"_s << baseUrlOf(u"openai"_s) << std::optional(u"OpenAI"_s) << QString();
        QTest::newRow("plain name and address")
            << u"OpenAI"_s << baseUrlOf(u"openai"_s) << none << u"openai"_s;
        QTest::newRow("Simplified Chinese name")
            << I18n::lookupIn(AppLanguage::zh, u"i18n.qwen"_s) << qwen << none << u"qwen"_s;
        QTest::newRow("Traditional Chinese name")
            << I18n::lookupIn(AppLanguage::zhTW, u"i18n.qwen"_s) << qwen << none << u"qwen"_s;
        QTest::newRow("English name") << u"Qwen"_s << qwen << none << u"qwen"_s;
        QTest::newRow("the key itself") << u"i18n.qwen"_s << qwen << none << u"qwen"_s;
        QTest::newRow("other name") << u"My Qwen"_s << qwen << none << QString();
        // Addresses are compared as text, so one extra slash is enough to lose the match.
        QTest::newRow("trailing slash") << u"Qwen"_s << qwen + u"/"_s << none << QString();
        QTest::newRow("name of another preset") << u"OpenAI"_s << qwen << none << QString();
    }
    void recognition()
    {
        QFETCH(QString, name);
        QFETCH(QString, baseUrl);
        QFETCH(std::optional<QString>, presetId);
        QFETCH(QString, expected);
        const std::optional<ProviderPreset> preset = presetForProvider(
            provider(name, baseUrl, presetId));
        // No match is turned into an empty string, which is why the rows without a preset expect
        // QString().
        QCOMPARE(preset ? preset->presetId : QString(), expected);
    }
};

TALVANE_TEST_GUI_MAIN(ProviderPresetsTest)
#include "provider_presets_test.moc"
