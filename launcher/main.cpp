#include "core/app_preferences.h"
#include "core/binary_messenger.h"
#include "core/errors.h"
#include "first_paint_probe.h"
#include "font_configuration.h"
#include "i18n/i18n.h"
#include "launcher_style.h"
#include "main/app_main.h"
#include "main/single_instance.h"
#include "main_window.h"
#include "quit_signals.h"
#include "side_thread.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

#include <latch>

int main(int argc, char *argv[])
{
    // Reading the font configuration and listing the fonts are the longest
    // steps before the first frame; they run beside the application's own
    // set-up and are joined before the first text is measured. The font list
    // needs the application object; the configuration does not.
    std::latch applicationReady(1);
    talvane::SideThread fonts([&applicationReady] {
        talvane::loadFontConfiguration();
        applicationReady.wait();
        QFontDatabase::families();
    });
    QApplication application(argc, argv);
    applicationReady.count_down();
    QApplication::setStyle(new talvane::LauncherStyle);
    QApplication::setApplicationName(QStringLiteral("Talvane"));
    QApplication::setApplicationVersion(QStringLiteral(TALVANE_VERSION));
    // One start per data folder: a later one brings the running window forward.
    talvane::SingleInstance instance(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const bool first = instance.claim();
    if (!first && instance.activateOther()) {
        // The font thread lists the fonts through the application object.
        fonts.join();
        return 0;
    }
    // The stored language and the message tables need no fonts: they are read
    // while the fonts are.
    try {
        talvane::AppPreferences::instance().loadLocalization();
    } catch (const talvane::FormatError &) {
        // The start goes on with the texts it has; the failure was reported.
    }
    if (!first) {
        QMessageBox::information(nullptr, QStringLiteral("Talvane"),
                                 talvane::T(QStringLiteral("i18n.already_running")));
        fonts.join();
        return 0;
    }
    talvane::BinaryMessenger messenger;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Talvane"),
                       QStringLiteral("Talvane"));
    // The application builds its view (which measures no text until it is
    // shown) before the window measures its menu bar, the first text
    // measured, so that it too runs beside the font set-up.
    auto *host = new QWidget;
    talvane::appMain(*host, messenger);
    fonts.join();

    talvane::MainWindow window(settings, messenger, host);
    talvane::FirstPaintProbe::installIfRequested(&window);
    window.show();
    instance.serve(&window);
    const talvane::QuitSignals quitSignals([&window] {
        window.close();
        QApplication::quit();
    });
    return QApplication::exec();
}
