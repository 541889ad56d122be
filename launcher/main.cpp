#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvane"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Talvane"));
    window.resize(1200, 800);
    window.show();
    return QApplication::exec();
}
