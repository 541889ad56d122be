#pragma once

#include <QDateTime>
#include <QEvent>
#include <QObject>

#include <cstdio>

namespace talvane {

/// Start-up measurement hook: installed on a window when the environment
/// variable TALVANE_PRINT_FIRST_PAINT is set, it prints "first-paint <ms since
/// the epoch>" on standard output when the window paints for the first time.
class FirstPaintProbe final : public QObject
{
public:
    /// Installs the probe on `window` when the environment asks for it.
    static void installIfRequested(QObject *window)
    {
        if (qEnvironmentVariableIsSet("TALVANE_PRINT_FIRST_PAINT"))
            window->installEventFilter(new FirstPaintProbe(window));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            std::printf("first-paint %lld\n",
                        static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            std::fflush(stdout);
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    using QObject::QObject;
};

} // namespace talvane
