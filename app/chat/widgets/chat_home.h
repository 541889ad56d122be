#pragma once

#include <QWidget>

#include <functional>

namespace talvane {

class ChatHomeState;
class ChatPage;
class ChatStore;

/// The application's home: the chat screen over its state. It calls
/// `onLoaded` once after the first data load, forwards the application's
/// lifecycle to the state, shows the state's notices, and binds the chat's
/// keys: Ctrl+L focuses the composer, Ctrl+Return sends. (Ctrl+N and Ctrl+,
/// belong to the launcher's menu and arrive as menu commands.)
class ChatHome final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatHome(std::function<void()> onLoaded, QWidget *parent = nullptr);
    /// Over a given store (tests).
    ChatHome(ChatStore &store, std::function<void()> onLoaded, QWidget *parent = nullptr);
    ~ChatHome() override;

    [[nodiscard]] ChatHomeState &state() const { return *m_state; }
    [[nodiscard]] ChatPage *page() const { return m_page; }

private:
    ChatHomeState *m_state;
    ChatPage *m_page;
};

} // namespace talvane
