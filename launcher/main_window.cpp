/*
 * Builds the main window, restores its frame and connects its menus to the application's channels.
 * The constructor's order matters: the menu bar must exist before its height is measured, and the
 * default size must be set before the frame is restored. Later moves and resizes pass through a
 * timer to the save, while closing saves directly.
 */
#include "main_window.h"

#include "chat_menus.h"
#include "clipboard_bridge.h"
#include "core/host_channels.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStyle>

namespace talvane {

namespace {

const QString frameKey = QStringLiteral("TalvaneMainWindow/geometry");

} // namespace

MainWindow::MainWindow(QSettings &settings, BinaryMessenger &messenger, QWidget *host, QWidget *parent)
    : QMainWindow(parent), m_settings(settings)
{
    setCentralWidget(host ? host : new QWidget(this));
    buildMainMenu();
    setWindowTitle(QStringLiteral("Talvane"));
    setMinimumSize(minimumFrame);
    // The window's height includes the menu bar, so its height is added to keep the content at
    // 760.
    resize(contentSize.width(), contentSize.height() + menuBar()->sizeHint().height());
    restoreFrame();

    m_clipboard = std::make_unique<ClipboardBridge>(messenger);
    m_menuChannel = std::make_unique<MethodChannel>(hostChannels::desktopMenu, messenger);
    installChatMenus(*menuBar(), this, [this](const QString &method) { sendMenuCommand(method); });

    // Frames are saved shortly after a move or resize settles, and on close.
    m_saveTimer.setSingleShot(true);
    // Each move or resize restarts the countdown, so a drag is written once, 500 ms after its last
    // event.
    m_saveTimer.setInterval(500);
    connect(&m_saveTimer, &QTimer::timeout, this, &MainWindow::saveFrame);
}

// Defined here because the header only forward-declares ClipboardBridge, and the unique_ptr needs
// the complete type to delete it.
MainWindow::~MainWindow() = default;

void MainWindow::buildMainMenu()
{
    QMenu *application = menuBar()->addMenu(QStringLiteral("Talvane"));
    QAction *about = application->addAction(QStringLiteral("About Talvane"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] {
        auto *box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Talvane"),
                                    QStringLiteral("Talvane ") + QCoreApplication::applicationVersion(),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    application->addSeparator();
    QAction *quit = application->addAction(QStringLiteral("Quit Talvane"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    // Quitting goes through close, so the frame is saved by closeEvent as well.
    connect(quit, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::restoreFrame()
{
    const QByteArray saved = m_settings.value(frameKey).toByteArray();
    if (!saved.isEmpty() && restoreGeometry(saved))
        return;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The minimum is applied last and wins: on an available area of 1000 by 450, the result is
    // 1000 by 500.
    const QSize fitting = size().boundedTo(available.size()).expandedTo(minimumSize());
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, fitting, available));
}

void MainWindow::saveFrame()
{
    m_settings.setValue(frameKey, saveGeometry());
    m_settings.sync();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // Geometry changes made before the window is shown, such as those in the constructor, start no
    // save.
    if (isVisible())
        m_saveTimer.start();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (isVisible())
        m_saveTimer.start();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A pending save is dropped because the frame is written right here.
    m_saveTimer.stop();
    saveFrame();
    QMainWindow::closeEvent(event);
}

void MainWindow::sendMenuCommand(const QString &method)
{
    if (!m_menuChannel)
        return;
    // The launcher asks for no answer: an error or a missing handler is ignored.
    m_menuChannel->invokeMethod(method);
}

} // namespace talvane
