#pragma once

#include "core/method_channel.h"

#include <QMainWindow>
#include <QTimer>

#include <memory>

class QSettings;

namespace talvane {

class ClipboardBridge;

/// The launcher's one window. It hosts the application library's view in its
/// central widget, keeps its frame under "TalvaneMainWindow" in `settings`,
/// serves the clipboard channel and forwards the two menu commands on the
/// desktop menu channel. Closing it ends the program (Qt quits when the last
/// window closes). GUI thread only.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr QSize contentSize{1100, 760};
    static constexpr QSize minimumFrame{600, 500};

    /// `settings` and `messenger` must outlive the window. The window takes
    /// `host` as its central widget, or makes an empty one when it is null.
    MainWindow(QSettings &settings, BinaryMessenger &messenger, QWidget *host = nullptr,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    /// The widget in which the application library builds its view.
    [[nodiscard]] QWidget *host() const { return centralWidget(); }

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMainMenu();
    void restoreFrame();
    void saveFrame();
    void sendMenuCommand(const QString &method);

    QSettings &m_settings;
    QTimer m_saveTimer;
    std::unique_ptr<ClipboardBridge> m_clipboard;
    std::unique_ptr<MethodChannel> m_menuChannel;
};

} // namespace talvane
