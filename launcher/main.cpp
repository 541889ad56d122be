#include "core/binary_messenger.h"
#include "main/app_main.h"
#include "main_window.h"

#include <QApplication>
#include <QDateTime>
#include <QSettings>

#include <cstdio>

namespace {

// Start-up measurements: with TALVANE_PRINT_FIRST_PAINT set, the program prints
// one line when its main window paints for the first time.
class FirstPaintProbe final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            std::printf("first-paint %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            std::fflush(stdout);
            watched->removeEventFilter(this);
        }
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvane"));
    QApplication::setApplicationVersion(QStringLiteral(TALVANE_VERSION));

    talvane::BinaryMessenger messenger;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Talvane"),
                       QStringLiteral("Talvane"));
    talvane::MainWindow window(settings, messenger);
    if (qEnvironmentVariableIsSet("TALVANE_PRINT_FIRST_PAINT"))
        window.installEventFilter(new FirstPaintProbe(&window));
    talvane::appMain(*window.host(), messenger);
    window.show();
    return QApplication::exec();
}
