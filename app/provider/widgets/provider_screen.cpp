/*
 * Lists the saved providers, the presets and the import entries, and rebuilds the whole column
 * whenever the provider list or the storefront policy changes. Taps start coroutines that open
 * another page or a sheet, wait for its answer and, after a save or an import, mark the state as
 * changed and load it again. The state's changed flag travels back to the opener as the page's
 * result when the back button is pressed. Each coroutine that touches the page after a wait checks
 * first that it still exists.
 */
#include "provider/widgets/provider_screen.h"

#include "core/platform.h"
#include "core/provider_config.h"
#include "core/provider_preset.h"
#include "core/storefront_policy.h"
#include "i18n/i18n.h"
#include "provider/provider_list_state.h"
#include "provider/widgets/action_sheet.h"
#include "provider/widgets/prompt_settings_screen.h"
#include "provider/widgets/provider_editor.h"
#include "provider/widgets/provider_icons.h"
#include "provider/widgets/provider_qr_scanner.h"
#include "provider/widgets/tinted_icon_view.h"
#include "ui/app_alert.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_label.h"
#include "ui/ios_nav_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/provider_badge.h"

#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

ProviderScreen::ProviderScreen(QWidget *parent)
    : ScrollPage(parent), m_state(new ProviderListState(this))
{
    setObjectName(u"provider-screen"_s);
    // The flag is read when the button is pressed, so it covers everything done while the page was
    // open.
    setAppBar(iosAppBar(u"i18n.model_services"_s, {}, nullptr,
                        backButton([this] { closePage(m_state->changed()); })));
    connect(m_state, &ProviderListState::providersChanged, this, &ProviderScreen::rebuild);
    connect(&StorefrontPolicy::instance(), &StorefrontPolicy::changed, this, &ProviderScreen::rebuild);
    // Builds the page at once with what the state holds now, so presets and import rows need not
    // wait for the load. The load is queued and starts from the event loop, after the constructor
    // has returned and the signals are connected.
    rebuild();
    QMetaObject::invokeMethod(m_state, &ProviderListState::load, Qt::QueuedConnection);
}

QCoro::Task<std::optional<bool>> ProviderScreen::open(QWidget *context)
{
    const QVariant result = co_await pushPage(context, new ProviderScreen);
    // An invalid result means the page closed without a value. Testing it first keeps that case
    // apart from a plain false, which toBool would also return.
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toBool();
}

void ProviderScreen::rebuild()
{
    // The old rows are deleted later, not here, so a rebuild that starts inside a row's own
    // handler does not destroy that row under it.
    clearContent();

    QList<QWidget *> mine;
    if (m_state->providers().isEmpty()) {
        auto *empty = new IosLabel(u"i18n.no_services_yet_choose"_s,
                                   {15, QFont::Normal, &IosColors::secondary});
        empty->setObjectName(u"no-services"_s);
        empty->setLines(IosLabel::Lines::wrap);
        mine.append(padded(empty, QMargins(14, 16, 14, 16)));
    }
    for (const ProviderConfig &config : m_state->providers()) {
        auto *row = new IosRow(config.name);
        row->setObjectName(u"provider-"_s + QString::number(config.id));
        row->setLeading(new ProviderBadge(config.name, ProviderListState::badgePresetId(config), 30));
        row->setSubtitle(ProviderListState::providerSubtitle(config));
        auto *more = new IosNavButton(providerIcon(ProviderIcon::more));
        more->setObjectName(u"more"_s);
        // The handlers hold their own copy of the config, because a reload can replace the state's
        // list while the row is still on screen.
        more->setAction([this, config] { providerActions(config); });
        row->setTrailing(more);
        row->setTapAction([this, config] { edit(std::nullopt, config); });
        mine.append(row);
    }
    auto *myServices = new IosSection(mine);
    myServices->setObjectName(u"section-my-services"_s);
    myServices->setHeader(u"i18n.my_services"_s);
    myServices->setFooter(isDesktopApp ? u"i18n.keys_stay_in_secure_local"_s
                                       : u"i18n.keys_stay_in_secure_phone"_s);
    content()->addWidget(myServices);

    auto *prompts = new IosRow(u"i18n.prompts"_s);
    prompts->setObjectName(u"prompts"_s);
    prompts->setSubtitle(u"i18n.global_and_model_prompts"_s);
    prompts->setLeading(new TintedIconView(providerIcon(ProviderIcon::quote), &IosColors::blue, 22));
    prompts->setChevron(true);
    prompts->setTapAction([this] { openPrompts(); });
    auto *chat = new IosSection({prompts});
    chat->setHeader(u"i18n.chat_settings"_s);
    content()->addWidget(chat);

    for (const PresetSection &group : ProviderListState::presetSections()) {
        QList<QWidget *> rows;
        for (const ProviderPreset &preset : group.presets) {
            auto *row = new IosRow(preset.name);
            row->setObjectName(u"preset-"_s + preset.presetId);
            row->setLeading(new ProviderBadge(T(preset.name), preset.presetId, 30));
            row->setSubtitle(apiProtocolLabel(preset.protocol));
            row->setChevron(true);
            row->setTapAction([this, preset] { edit(preset, std::nullopt); });
            rows.append(row);
        }
        auto *section = new IosSection(rows);
        // Drops the five characters of the "i18n." prefix, so a key "i18n.other" would give the
        // name "section-other".
        section->setObjectName(u"section-"_s + group.headerKey.mid(5));
        section->setHeader(group.headerKey);
        if (!group.footerKey.isEmpty())
            section->setFooter(group.footerKey);
        content()->addWidget(section);
    }

    QList<QWidget *> other;
    // Without scanning support the row is left out, and the section starts with the custom entry.
    if (supportsQrScan) {
        auto *scan = new IosRow(u"i18n.scan_to_import"_s);
        scan->setObjectName(u"scan-import"_s);
        scan->setSubtitle(u"i18n.scan_a_full_json_configuration"_s);
        scan->setLeading(new TintedIconView(providerIcon(ProviderIcon::qrCode), &IosColors::blue, 22));
        scan->setChevron(true);
        scan->setTapAction([this] { scanImport(); });
        other.append(scan);
    }
    auto *custom = new IosRow(u"i18n.custom_api_json_import"_s);
    custom->setObjectName(u"custom-provider"_s);
    custom->setLeading(new TintedIconView(providerIcon(ProviderIcon::plusCircle), &IosColors::blue, 22));
    custom->setChevron(true);
    // With neither a preset nor a config the editor opens empty, to add a provider.
    custom->setTapAction([this] { edit(std::nullopt, std::nullopt); });
    other.append(custom);
    auto *otherSection = new IosSection(other);
    otherSection->setObjectName(u"section-other"_s);
    otherSection->setHeader(u"i18n.other"_s);
    otherSection->setFooter(u"i18n.supports_openai_compatible_chat_completions"_s);
    content()->addWidget(otherSection);
}

// Serves adding and editing alike. The arguments are taken by value so that they live in the
// coroutine, even if the row whose handler started it is deleted during the wait.
QCoro::Task<> ProviderScreen::edit(std::optional<ProviderPreset> preset,
                                   std::optional<ProviderConfig> config)
{
    QPointer guard(this);
    const std::optional<bool> saved = co_await ProviderEditor::open(this, std::move(preset),
                                                                    std::move(config));
    // An empty optional also differs from true, so leaving the editor by its back button ends here
    // just as false would.
    if (!guard || saved != true)
        co_return;
    // Marked before the load, which is not awaited: going back straight after a save still reports
    // a change.
    m_state->markChanged();
    m_state->load();
}

// Lets the user choose between editing and deleting. A sheet closed without a choice gives an
// invalid value, whose text is empty, so neither branch runs.
QCoro::Task<> ProviderScreen::providerActions(ProviderConfig config)
{
    QPointer guard(this);
    QList<AlertAction> actions;
    actions.append(AlertAction{u"i18n.edit_configuration"_s, QVariant(u"edit"_s), false});
    actions.append(AlertAction{u"i18n.delete_service"_s, QVariant(u"delete"_s), true});
    const QVariant choice = co_await showActionSheet(this, config.name, actions);
    if (!guard)
        co_return;
    if (choice.toString() == u"edit"_s)
        co_await edit(std::nullopt, config);
    else if (choice.toString() == u"delete"_s)
        co_await confirmDelete(config);
}

// Deletes only after an explicit yes. A dismissed alert gives an invalid value, which reads as
// false and counts as cancel.
QCoro::Task<> ProviderScreen::confirmDelete(ProviderConfig config)
{
    QPointer guard(this);
    QList<AlertAction> actions;
    actions.append(AlertAction{u"i18n.cancel"_s, QVariant(false), false});
    actions.append(AlertAction{u"i18n.delete"_s, QVariant(true), true});
    const QString body = F(u"i18n.provider_delete_body"_s, QVariantList{QVariant(config.name)});
    const QVariant confirmed = co_await showAppAlert(this, u"i18n.delete_service_confirm"_s, body,
                                                     actions);
    if (!guard || !confirmed.toBool())
        co_return;
    // A failed deletion is logged and ends here, so the exception does not travel on to
    // providerActions, which awaits this.
    try {
        co_await m_state->deleteProvider(config);
    } catch (const std::exception &error) {
        qWarning("Provider not deleted: %s", error.what());
    }
}

QCoro::Task<> ProviderScreen::scanImport()
{
    // Repeats the test that hides the row, so the scanner cannot be opened from here on a platform
    // without support.
    if (!supportsQrScan)
        co_return;
    QPointer guard(this);
    const QVariant result = co_await ProviderQrScanner::open(this, ProviderQrScanMode::config);
    // In config mode the scanner closes with true after an import. Its back button gives an
    // invalid value, which reads as false and skips the reload.
    if (!guard || result.toBool() != true)
        co_return;
    m_state->markChanged();
    m_state->load();
}

// Nothing of this page is used after the wait, so no guard is needed.
QCoro::Task<> ProviderScreen::openPrompts()
{
    co_await pushPage(this, new PromptSettingsScreen);
}

} // namespace talvane
