// The baselines of the cold-start benchmark: the least a Qt Widgets program
// does to show a window of Talvane's size, built with the same flags; with the
// argument "--menu", the same window with the two titles of Talvane's menu
// bar, the least that shows any text (and so reads the font configuration).
#include "first_paint_probe.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    if (QApplication::arguments().contains(QStringLiteral("--menu"))) {
        window.menuBar()->addMenu(QStringLiteral("Talvane"));
        window.menuBar()->addMenu(QStringLiteral("File"));
    }
    window.resize(1100, 760);
    talvane::FirstPaintProbe::installIfRequested(&window);
    window.show();
    return QApplication::exec();
}
