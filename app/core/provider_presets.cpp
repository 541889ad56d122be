/*
 * Holds the built-in provider table and answers lookups against it. One private table pairs each
 * preset with its list section; the public list is copied from it once, without the sections, and
 * keeps its order. Lookups are linear scans in which the first match wins. The storefront policy
 * is applied only when listing what can be offered: finding a preset by id or for a saved provider
 * ignores it, so a blocked preset is still recognised there.
 */
#include "core/provider_presets.h"

#include "core/storefront_policy.h"
#include "i18n/i18n.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// Keeps the section beside the preset because ProviderPreset has no field for it; a new row
// therefore cannot be added without deciding both.
struct PresetEntry
{
    ProviderPreset preset;
    ProviderPresetGroup group;
};

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. C++ guarantees that concurrent first calls build it only once.
const QList<PresetEntry> &entries()
{
    using G = ProviderPresetGroup;
    const auto openAi = ApiProtocol::openAi;
    // Row order is display order, and sections are not contiguous: "grok" is international but
    // follows the aggregator "openrouter". Changing an id cuts off providers stored with it, and
    // changing a base address cuts off those matched by address.
    static const QList<PresetEntry> list{
        {{u"openai"_s, u"OpenAI"_s, u"https://api.openai.com/v1"_s, u"gpt-4.1-mini"_s, openAi},
         G::international},
        {{u"claude"_s, u"Claude"_s, u"https://api.anthropic.com/v1"_s, u"claude-sonnet-5"_s,
          ApiProtocol::anthropic},
         G::international},
        {{u"gemini"_s, u"Gemini"_s, u"https://generativelanguage.googleapis.com/v1beta/openai"_s,
          u"gemini-3.8-flash"_s, openAi},
         G::international},
        {{u"deepseek"_s, u"DeepSeek"_s, u"https://api.deepseek.com"_s, u"deepseek-flash"_s, openAi},
         G::china},
        {{u"glm"_s, u"i18n.glm_zhipu"_s, u"https://open.bigmodel.cn/api/paas/v4"_s, u"glm-4.5"_s,
          openAi},
         G::china},
        {{u"qwen"_s, u"i18n.qwen"_s, u"https://dashscope.aliyuncs.com/compatible-mode/v1"_s,
          u"qwen-plus"_s, openAi},
         G::china},
        {{u"doubao"_s, u"i18n.doubao_volcengine"_s, u"https://ark.cn-beijing.volces.com/api/v3"_s,
          u"doubao-seed-2-1-pro-260628"_s, openAi},
         G::china},
        {{u"baidu"_s, u"i18n.baidu_qianfan_ernie"_s, u"https://qianfan.baidubce.com/v2"_s,
          u"ernie-5.0"_s, openAi},
         G::china},
        {{u"hunyuan"_s, u"i18n.tencent_hunyuan_tokenhub"_s,
          u"https://api.hunyuan.cloud.tencent.com/v1"_s, u"hy3"_s, openAi},
         G::china},
        {{u"moonshot"_s, u"Kimi / Moonshot"_s, u"https://api.moonshot.cn/v1"_s, u"kimi-k2.5"_s, openAi},
         G::china},
        {{u"minimax"_s, u"MiniMax"_s, u"https://api.minimaxi.com/v1"_s, u"MiniMax-M3"_s, openAi},
         G::china},
        {{u"siliconflow"_s, u"i18n.siliconflow"_s, u"https://api.siliconflow.cn/v1"_s,
          u"deepseek-ai/DeepSeek-V4-Flash"_s, openAi},
         G::china},
        {{u"openrouter"_s, u"OpenRouter"_s, u"https://openrouter.ai/api/v1"_s, u"~openai/gpt-latest"_s,
          openAi},
         G::aggregator},
        {{u"grok"_s, u"xAI / Grok"_s, u"https://api.x.ai/v1"_s, u"latest"_s, openAi}, G::international},
        {{u"groq"_s, u"Groq"_s, u"https://api.groq.com/openai/v1"_s, u"llama-3.3-70b-versatile"_s,
          openAi},
         G::international},
        {{u"mistral"_s, u"Mistral AI"_s, u"https://api.mistral.ai/v1"_s, u"mistral-small-latest"_s,
          openAi},
         G::international},
        {{u"perplexity"_s, u"Perplexity"_s, u"https://api.perplexity.ai"_s, u"sonar"_s, openAi},
         G::international},
        {{u"together"_s, u"Together AI"_s, u"https://api.together.xyz/v1"_s, u"MiniMaxAI/MiniMax-M3"_s,
          openAi},
         G::aggregator},
        {{u"fireworks"_s, u"Fireworks AI"_s, u"https://api.fireworks.ai/inference/v1"_s,
          u"accounts/fireworks/models/glm-5p3-flash"_s, openAi},
         G::aggregator},
    };
    return list;
}

// Compares with the preset's raw name first, then with its text in each language table. A provider
// saved as the Chinese text of "i18n.qwen" is thus still matched after the interface switches to
// English.
bool matchesPresetName(const ProviderPreset &preset, const QString &name)
{
    if (name == preset.name)
        return true;
    // Tables are listed by hand; a name saved in a language not listed here would not match.
    constexpr std::array tables{AppLanguage::zh, AppLanguage::zhTW, AppLanguage::en};
    return std::any_of(tables.begin(), tables.end(),
                       [&](AppLanguage table) { return name == I18n::lookupIn(table, preset.name); });
}

} // namespace

const QList<ProviderPreset> &providerPresets()
{
    static const QList<ProviderPreset> presets = [] {
        QList<ProviderPreset> list;
        for (const PresetEntry &entry : entries())
            list.append(entry.preset);
        return list;
    }();
    return presets;
}

// Asks the policy again on each call and returns a fresh list, so nothing is cached between calls.
QList<ProviderPreset> availableProviderPresets()
{
    const StorefrontPolicy &policy = StorefrontPolicy::instance();
    QList<ProviderPreset> available;
    for (const ProviderPreset &preset : providerPresets()) {
        if (!policy.blocks(preset.baseUrl, preset.model, preset.presetId))
            available.append(preset);
    }
    return available;
}

std::optional<ProviderPreset> providerPresetById(const QString &presetId)
{
    for (const ProviderPreset &preset : providerPresets()) {
        if (preset.presetId == presetId)
            return preset;
    }
    return std::nullopt;
}

ProviderPresetGroup providerPresetGroup(const QString &presetId)
{
    // Reads the private table rather than providerPresets(), whose copies have lost the section.
    for (const PresetEntry &entry : entries()) {
        if (entry.preset.presetId == presetId)
            return entry.group;
    }
    return ProviderPresetGroup::international;
}

std::optional<ProviderPreset> presetForProvider(const ProviderConfig &provider)
{
    for (const ProviderPreset &preset : providerPresets()) {
        if (provider.presetId) {
            if (preset.presetId == *provider.presetId)
                return preset;
        } else if (preset.baseUrl == provider.baseUrl && matchesPresetName(preset, provider.name)) {
            return preset;
        }
    }
    return std::nullopt;
}

} // namespace talvane
