#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QShortcut;
class QWidget;

namespace talvane {

/// The keyboard commands of the chat window, bound on a host widget for the
/// key events of its window, wherever the focus is (the composer, the topic
/// list, a page beside it, or nothing after a page closed):
/// Ctrl+N new chat, Ctrl+comma settings, Ctrl+L focus the composer, and
/// Ctrl+Return (or keypad Enter) send unless an input method is composing.
///
/// Each command fires once per press: Ctrl+N and Ctrl+comma are bound only
/// when no action of the host window (the launcher's menu) already owns the
/// combination; the launcher then delivers them as menu commands instead.
/// The check runs when the host is first shown inside its window
/// (`bindWindowCommands`, also callable directly).
class DesktopChatKeyboard final : public QObject
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> newChat;
        std::function<void()> settings;
        std::function<void()> focusComposer;
        /// Sends; runs only while `composing` answers false.
        std::function<void()> send;
        std::function<bool()> composing;
    };

    DesktopChatKeyboard(QWidget *host, Actions actions);

    /// Binds Ctrl+N and Ctrl+comma where the host's window has no action with
    /// that shortcut. Idempotent.
    void bindWindowCommands();
    /// Whether an action of `window` (or its menus) has `sequence` as a shortcut.
    [[nodiscard]] static bool windowOwns(const QWidget *window, const QKeySequence &sequence);
    /// The combinations bound so far.
    [[nodiscard]] QList<QKeySequence> boundSequences() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QShortcut *bind(const QKeySequence &sequence, std::function<void()> action);

    QWidget *m_host;
    Actions m_actions;
    QList<QShortcut *> m_shortcuts;
    bool m_windowCommandsBound = false;
};

} // namespace talvane
