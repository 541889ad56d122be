/*
 * Keeps palette, Qt translation, default locale, window title and widget texts in step with the
 * settings. Each change signal runs apply, which works from the current state and not from what
 * changed, so it can be called at any time and repeated. It pushes the palette and the language
 * only when they differ from what is in force, because both set off events across the application,
 * and then schedules a repaint of every widget. The constructor applies once before it creates the
 * start-up screen, whose load step can trigger further rounds.
 */
#include "main/model_chat_app.h"

#include "core/app_preferences.h"
#include "core/storefront_policy.h"
#include "core/umeng_diagnostics.h"
#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/modal_overlay.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QVBoxLayout>

namespace talvane {

namespace {

// The translation of Qt's own control texts (dialog buttons, context menus).
QString qtTranslationName(AppLanguage language)
{
    switch (language) {
    case AppLanguage::zh:
        return QStringLiteral("qtbase_zh_CN");
    case AppLanguage::zhTW:
        return QStringLiteral("qtbase_zh_TW");
    case AppLanguage::en:
    case AppLanguage::system:
        // Qt's built-in texts are English already, so an empty name means that no translator is
        // installed.
        return {};
    }
    return {};
}

QLocale localeOf(AppLanguage language)
{
    switch (language) {
    case AppLanguage::zh:
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    case AppLanguage::zhTW:
        return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
    case AppLanguage::en:
        return QLocale(QLocale::English, QLocale::UnitedStates);
    case AppLanguage::system:
        return QLocale::system();
    }
    return QLocale::system();
}

} // namespace

ModelChatApp::ModelChatApp(StartupScreen::HomeBuilder buildHome, QWidget *parent,
                           StartupState::Schedule schedule)
    : QWidget(parent)
{
    ModalOverlay::markLayerHost(this);
    // Connected before the start-up screen runs the load step, which notifies.
    connect(&AppPreferences::instance(), &AppPreferences::changed, this, &ModelChatApp::apply);
    connect(&StorefrontPolicy::instance(), &StorefrontPolicy::changed, this, &ModelChatApp::apply);
    connect(&UmengDiagnostics::instance(), &UmengDiagnostics::changed, this, &ModelChatApp::apply);
    // m_startup is not set yet at this point, so apply must not touch it.
    apply();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_startup = new StartupScreen(
        []() -> QCoro::Task<> {
            // The lambda captures nothing, so the coroutine does not depend on the closure staying
            // alive.
            AppPreferences::instance().load();
            co_return;
        },
        std::move(buildHome), std::move(schedule), this);
    layout->addWidget(m_startup);
}

ModelChatApp::~ModelChatApp()
{
    // Installing a translator does not hand over ownership, so it is taken out of the application
    // before the member deletes it.
    if (m_qtTranslator)
        QCoreApplication::removeTranslator(m_qtTranslator.get());
}

void ModelChatApp::apply()
{
    const IosColors colors = IosColors::current();
    const QPalette next = palette(colors);
    // Setting a palette sends change events to the widgets, so an equal one is skipped.
    if (next != QApplication::palette())
        QApplication::setPalette(next);
    applyLanguage(I18n::current());
    // T returns the key itself when no table has a text for it, which still gives a usable title.
    window()->setWindowTitle(T(QStringLiteral("Talvane")));
    // Kit widgets take their colours at paint time; a skin change alone may
    // leave Qt's palette events out, so every widget repaints.
    const QList<QWidget *> widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets)
        widget->update();
}

void ModelChatApp::applyLanguage(AppLanguage language)
{
    // Empty before the first call, so that one always goes through; later a mere colour change
    // stops here and sends no language event.
    if (m_language == language)
        return;
    m_language = language;
    // Set before the event goes out, so handlers that format with the default locale already get
    // the new one.
    QLocale::setDefault(localeOf(language));
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    const QString name = qtTranslationName(language);
    auto translator = std::make_unique<QTranslator>();
    // When the file cannot be loaded, the local translator is dropped and Qt's own texts stay in
    // English.
    if (!name.isEmpty() && translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        m_qtTranslator = std::move(translator);
        QCoreApplication::installTranslator(m_qtTranslator.get());
    }
    // Every widget looks its texts up again; installing a translator alone
    // would not reach widgets when Qt's own texts stay the same.
    QEvent change(QEvent::LanguageChange);
    // The application passes the event on to its windows, and widgets to their children. Changing
    // translators sends the same event, so handlers must cope with getting it more than once per
    // switch.
    QCoreApplication::sendEvent(qApp, &change);
}

QPalette ModelChatApp::palette(const IosColors &colors)
{
    QPalette palette;
    const QColor background = colors.background();
    const QColor surface = colors.surface();
    const QColor label = colors.label();
    const QColor separator = colors.separator();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, label);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, background);
    palette.setColor(QPalette::Text, label);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, label);
    palette.setColor(QPalette::BrightText, colors.destructive());
    palette.setColor(QPalette::Highlight, colors.blue());
    palette.setColor(QPalette::HighlightedText, colors.onAccent());
    palette.setColor(QPalette::Link, colors.blue());
    palette.setColor(QPalette::LinkVisited, colors.blue());
    palette.setColor(QPalette::PlaceholderText, colors.secondary());
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, label);
    palette.setColor(QPalette::Light, surface);
    palette.setColor(QPalette::Midlight, separator);
    palette.setColor(QPalette::Mid, separator);
    palette.setColor(QPalette::Dark, colors.secondary());
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, 80));
    // Must follow the calls above: setColor without a group writes all groups, and would overwrite
    // these disabled colours.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, colors.secondary());
    return palette;
}

} // namespace talvane
