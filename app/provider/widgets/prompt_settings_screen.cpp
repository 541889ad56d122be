/*
 * Lists the global prompt and the per-model prompts and opens an editor for each. load reads the
 * store into the members, and rebuild draws the page from those members alone. The constructor
 * draws the empty state first, so a failed first read still leaves a page on screen. A tap goes
 * through edit, which pushes a PromptEditor and loads again once it closes, so changes reach this
 * page through the store and not through the editor's result.
 */
#include "provider/widgets/prompt_settings_screen.h"

#include "core/chat_store.h"
#include "i18n/i18n.h"
#include "provider/prompt_editor_state.h"
#include "provider/widgets/prompt_editor.h"
#include "provider/widgets/provider_icons.h"
#include "provider/widgets/tinted_icon_view.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_label.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"

#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

PromptSettingsScreen::PromptSettingsScreen(QWidget *parent) : ScrollPage(parent)
{
    setObjectName(u"prompt-settings"_s);
    setAppBar(iosAppBar(u"i18n.prompts"_s, {}, nullptr, backButton([this] { closePage(); })));
    rebuild();
    load();
}

void PromptSettingsScreen::load()
{
    try {
        ChatStore &store = ChatStore::instance();
        // All three reads finish before a member is assigned. If the last one throws, the members
        // still hold the earlier set and not a mix of old and new.
        QString global = store.globalPrompt();
        QList<ProviderConfig> providers = store.providers();
        QList<ModelPrompt> prompts = store.modelPrompts();
        m_globalPrompt = std::move(global);
        m_providers = std::move(providers);
        m_modelPrompts = std::move(prompts);
    } catch (const std::exception &error) {
        qWarning("Prompts not loaded: %s", error.what());
        return;
    }
    rebuild();
}

void PromptSettingsScreen::rebuild()
{
    // Without this, each reload would add another copy of the sections below the old ones.
    clearContent();
    auto *globalRow = new IosRow(u"i18n.global_prompt"_s);
    globalRow->setObjectName(u"global-prompt"_s);
    globalRow->setLeading(new TintedIconView(providerIcon(ProviderIcon::quote), &IosColors::blue, 22));
    globalRow->setSubtitle(m_globalPrompt.isEmpty() ? T(u"i18n.not_set_short"_s)
                                                    : promptPreview(m_globalPrompt));
    globalRow->setChevron(true);
    globalRow->setTapAction([this] { edit(true, std::nullopt); });
    auto *global = new IosSection({globalRow});
    global->setHeader(u"i18n.global"_s);
    global->setFooter(u"i18n.applied_to_every_model_request"_s);
    content()->addWidget(global);

    QList<QWidget *> rows;
    for (const ModelPrompt &prompt : std::as_const(m_modelPrompts)) {
        // This name stays when no saved provider has the prompt's id, so prompts of a removed
        // service are still listed and can be opened.
        QString providerName = T(u"i18n.deleted_service"_s);
        for (const ProviderConfig &provider : std::as_const(m_providers)) {
            if (provider.id == prompt.providerId)
                providerName = provider.name;
        }
        auto *row = new IosRow(prompt.model);
        // Provider id 3 and model "m" give "model-prompt-3-m".
        row->setObjectName(u"model-prompt-"_s + QString::number(prompt.providerId) + u"-"_s
                           + prompt.model);
        row->setLeading(new TintedIconView(providerIcon(ProviderIcon::list), &IosColors::blue, 22));
        row->setSubtitle(providerName + u" · "_s + promptPreview(prompt.prompt));
        row->setChevron(true);
        // The prompt is captured by copy because the loop reference points into m_modelPrompts,
        // which a later load replaces.
        row->setTapAction([this, prompt] { edit(false, prompt); });
        rows.append(row);
    }
    auto *add = new IosRow(u"i18n.add_model_prompt"_s);
    add->setObjectName(u"add-model-prompt"_s);
    add->setLeading(new TintedIconView(providerIcon(ProviderIcon::plusCircle),
                                       m_providers.isEmpty() ? &IosColors::secondary : &IosColors::blue,
                                       22));
    add->setChevron(true);
    // A model prompt must belong to a service, so without providers the row has a grey icon, no
    // action and is disabled, and the hint below the section gives the reason.
    if (!m_providers.isEmpty())
        add->setTapAction([this] { edit(false, std::nullopt); });
    add->setEnabled(!m_providers.isEmpty());
    rows.append(add);
    auto *perModel = new IosSection(rows);
    perModel->setHeader(u"i18n.per_model"_s);
    perModel->setFooter(u"i18n.set_per_service_and_model"_s);
    content()->addWidget(perModel);

    if (m_providers.isEmpty()) {
        auto *hint = new IosLabel(u"i18n.add_a_model_service_hint"_s,
                                  {13, QFont::Normal, &IosColors::secondary});
        hint->setObjectName(u"no-provider-hint"_s);
        hint->setLines(IosLabel::Lines::wrap);
        content()->addWidget(padded(hint, QMargins(32, 12, 32, 0)));
    }
}

// The arguments select the editor's mode: no providers means the global prompt, while providers
// without a model prompt mean a new entry.
QCoro::Task<> PromptSettingsScreen::edit(bool global, std::optional<ModelPrompt> modelPrompt)
{
    QPointer guard(this);
    auto *editor = global ? new PromptEditor(m_globalPrompt, std::nullopt, std::nullopt)
                          : new PromptEditor(std::nullopt, m_providers, std::move(modelPrompt));
    co_await pushPage(this, editor);
    // The reload does not depend on how the editor was closed, but this page may itself be gone
    // after the wait.
    if (guard)
        load();
}

} // namespace talvane
