// The baseline of the cold-start benchmark: the least a Qt Widgets program
// does to show a window of Talvane's size, built with the same flags.
#include "first_paint_probe.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(1100, 760);
    talvane::FirstPaintProbe::installIfRequested(&window);
    window.show();
    return QApplication::exec();
}
