#include "core/binary_messenger.h"
#include "first_paint_probe.h"
#include "launcher_style.h"
#include "main/app_main.h"
#include "main_window.h"

#include <QApplication>
#include <QSettings>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setStyle(new talvane::LauncherStyle);
    QApplication::setApplicationName(QStringLiteral("Talvane"));
    QApplication::setApplicationVersion(QStringLiteral(TALVANE_VERSION));

    talvane::BinaryMessenger messenger;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Talvane"),
                       QStringLiteral("Talvane"));
    talvane::MainWindow window(settings, messenger);
    talvane::FirstPaintProbe::installIfRequested(&window);
    talvane::appMain(*window.host(), messenger);
    window.show();
    return QApplication::exec();
}
