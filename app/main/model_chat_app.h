#pragma once

#include "i18n/app_language.h"
#include "main/startup_screen.h"

#include <QPalette>
#include <QTranslator>
#include <QWidget>

#include <memory>
#include <optional>

namespace talvane {

class IosColors;

/// The root of the application inside the host's view. It holds the
/// start-up screen (and through it the home) for the life of the process and
/// applies the appearance, the skin and the language to everything on screen
/// whenever the preferences, the storefront policy or the usage-statistics
/// setting notify. Applying never rebuilds a screen, so what the screens hold
/// survives: colours are taken again at the next paint, texts are looked up
/// again on the language change event. GUI thread only.
class ModelChatApp final : public QWidget
{
    Q_OBJECT

public:
    /// Shows the start-up screen, loading the preferences and then building
    /// the home with `buildHome`; `schedule` is handed to the start-up screen.
    ModelChatApp(StartupScreen::HomeBuilder buildHome, QWidget *parent,
                 StartupState::Schedule schedule = {});
    ~ModelChatApp() override;

    /// Applies the current preferences to the whole application.
    void apply();

    [[nodiscard]] StartupScreen *startupScreen() const { return m_startup; }

    /// The application palette of the kit's colours, for Qt's own controls.
    [[nodiscard]] static QPalette palette(const IosColors &colors);

private:
    void applyLanguage(AppLanguage language);

    StartupScreen *m_startup;
    std::unique_ptr<QTranslator> m_qtTranslator;
    std::optional<AppLanguage> m_language;
};

} // namespace talvane
