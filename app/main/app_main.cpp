#include "main/app_main.h"

#include "agent/widgets/agent_pages.h"
#include "agent/widgets/agent_screen_hooks.h"
#include "agent/widgets/agent_settings_screen.h"
#include "chat/chat_home_state.h"
#include "chat/widgets/assistant_markdown.h"
#include "chat/widgets/chat_context_screen.h"
#include "chat/widgets/chat_home.h"
#include "chat/widgets/chat_model_title.h"
#include "chat/widgets/chat_page.h"
#include "chat/widgets/projects_screen.h"
#include "core/app_preferences.h"
#include "core/binary_messenger.h"
#include "core/chat_store.h"
#include "core/errors.h"
#include "core/storefront_policy.h"
#include "main/extra_licenses.h"
#include "main/model_chat_app.h"
#include "provider/widgets/provider_editor.h"
#include "provider/widgets/provider_screen.h"
#include "ui/app_navigator.h"
#include "ui/button_keys.h"
#include "ui/provider_badge.h"

#include <QApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// Opens the model services beside the topic list; the chat reloads after.
QCoro::Task<QVariant> openProviders(QWidget *context)
{
    const std::optional<bool> changed = co_await ProviderScreen::open(context);
    co_return QVariant(changed.value_or(false));
}

/// Opens the provider editor over the chat; true when the provider was saved.
QCoro::Task<bool> editProvider(QPointer<ChatHome> home, ProviderConfig provider)
{
    if (!home)
        co_return false;
    QWidget *context = home->page();
    const std::optional<ProviderPreset> noPreset;
    const std::optional<ProviderConfig> config = provider;
    const std::optional<bool> saved = co_await ProviderEditor::open(context, noPreset, config);
    co_return saved.value_or(false);
}

/// The agent context window, stacked over the page that asked for it.
QCoro::Task<> openAgentContextWindow(QWidget *context)
{
    if (AppNavigator *navigator = AppNavigator::of(context))
        co_await navigator->push(appPageRoute(new ChatContextScreen(true)));
}

/// The editor of an agent task's provider, or the provider list when the
/// provider is gone; true when the editor saved.
QCoro::Task<bool> openAgentProvider(QWidget *context, std::optional<ProviderConfig> provider)
{
    if (!provider) {
        co_await ProviderScreen::open(context);
        co_return false;
    }
    const std::optional<ProviderPreset> noPreset;
    const std::optional<bool> saved = co_await ProviderEditor::open(context, noPreset, provider);
    co_return saved.value_or(false);
}

/// The agent settings page; a request to go back to a task's chat comes back
/// to the chat.
QCoro::Task<QVariant> openAgentSettings(QWidget *context)
{
    const std::optional<AgentChatRequest> request = co_await AgentSettingsScreen::open(context);
    co_return request ? QVariant::fromValue(*request) : QVariant();
}

/// Picks a project for an agent note: projects only.
QCoro::Task<std::optional<qint64>> chooseAgentNoteProject(QWidget *context)
{
    const std::optional<ProjectSelection> chosen = co_await ProjectsScreen::choose(
        context, ChatStore::instance(), true, false);
    co_return chosen ? chosen->projectId : std::nullopt;
}

/// The chat's screens that the agent pages show.
void installAgentScreenHooks()
{
    setAgentScreenHooks({
        .markdownView = [](const QString &markdown, AgentScreenHooks::LinkHandler onLink) -> QWidget * {
            auto *view = new AssistantMarkdown;
            view->setLinkHandler(std::move(onLink));
            view->setMarkdown(markdown);
            view->flush();
            return view;
        },
        .chooseProject = chooseAgentNoteProject,
    });
}

/// The chat, with the pages it opens pushed above it.
QWidget *buildHome(std::function<void()> ready)
{
    installAgentScreenHooks();
    // Before the home: its first title already shows the provider's badge.
    ChatModelTitle::setBadgeFactory(
        [](const QString &name, const QString &presetId, int size) -> QWidget * {
            return new ProviderBadge(name, presetId.isEmpty() ? std::nullopt : std::optional(presetId),
                                     size);
        });
    AgentPages pages;
    pages.contextWindow = openAgentContextWindow;
    pages.provider = openAgentProvider;
    pages.settings = AgentSettingsScreen::open;
    AgentPages::install(std::move(pages));
    auto *home = new ChatHome(std::move(ready));
    auto *navigator = new AppNavigator(home);
    // The settings home is not built yet: the model services stand in for it.
    home->setPageOpener(ChatHome::Page::providers, openProviders);
    home->setPageOpener(ChatHome::Page::settings, openProviders);
    home->setPageOpener(ChatHome::Page::modelSettings, openProviders);
    // The message settings are not built yet either: their agent row's page stands in.
    home->setPageOpener(ChatHome::Page::messageSettings, openAgentSettings);
    const QPointer<ChatHome> guarded(home);
    QObject::connect(&home->state(), &ChatHomeState::modelSettingsRequested, home,
                     [guarded] { guarded->openPage(ChatHome::Page::modelSettings); });
    home->state().setProviderEditorOpener(
        [guarded](ProviderConfig provider) { return editProvider(guarded, std::move(provider)); });
    return navigator;
}

/// Whether `style` is Fusion, or proxies that end in Fusion.
bool builtOnFusion(const QStyle *style)
{
    while (const auto *proxy = qobject_cast<const QProxyStyle *>(style))
        style = proxy->baseStyle();
    return style && style->name().compare(u"fusion"_s, Qt::CaseInsensitive) == 0;
}

QCoro::Task<> startApplication(QPointer<QWidget> host)
{
    try {
        AppPreferences::instance().loadLocalization();
    } catch (const FormatError &) {
        // Start all the same: texts fall back to their keys where no table was
        // read. I18n::load has already said which table failed and why.
    }
    try {
        co_await StorefrontPolicy::instance().refresh();
    } catch (const std::exception &error) {
        qWarning("Storefront policy not refreshed: %s", error.what());
    }
    if (!host)
        co_return;
    auto *root = new ModelChatApp(buildHome, host);
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
}

} // namespace

void appMain(QWidget &host, BinaryMessenger &messenger)
{
    BinaryMessenger::setHost(&messenger);
    // The screens are drawn for Fusion. A host's style built on Fusion is kept
    // with the drawing it adds; replacing it would also restyle every widget
    // the host has built.
    if (!builtOnFusion(QApplication::style()))
        QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    registerExtraLicenses();
    ButtonKeys::install();
    startApplication(&host);
}

} // namespace talvane
