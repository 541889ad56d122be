#pragma once

#include <QHash>
#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

namespace talvane {

class AppNavigator;
class ChatHomeState;
class ChatPage;
class ChatStore;
class DesktopChatKeyboard;
class DesktopChatLayout;

/// The application's home: the chat screen over its state. The topic list
/// sits in a sidebar beside the content from 900 wide, in a drawer below
/// that (DesktopChatLayout); the content is an inner navigator whose first
/// page is the chat page, so pages opened from the chat appear beside the
/// topic list. It calls `onLoaded` once after the first data load, forwards
/// the application's lifecycle to the state, shows the state's notices, binds
/// the window's keys (DesktopChatKeyboard) and acts on the results of the
/// pages it opens.
class ChatHome final : public QWidget
{
    Q_OBJECT

public:
    /// The pages of other areas that the chat opens.
    enum class Page { settings, messageSettings, modelSettings, providers, searchSettings };
    /// Opens a page in the navigator that holds `context` and completes with
    /// the value it closes with.
    using PageOpener = std::function<QCoro::Task<QVariant>(QWidget *context)>;

    explicit ChatHome(std::function<void()> onLoaded, QWidget *parent = nullptr);
    /// Over a given store (tests).
    ChatHome(ChatStore &store, std::function<void()> onLoaded, QWidget *parent = nullptr);
    ~ChatHome() override;

    [[nodiscard]] ChatHomeState &state() const { return *m_state; }
    [[nodiscard]] ChatPage *page() const { return m_page; }
    [[nodiscard]] AppNavigator *navigator() const { return m_navigator; }
    [[nodiscard]] DesktopChatLayout *frame() const { return m_frame; }
    [[nodiscard]] DesktopChatKeyboard *keyboard() const { return m_keyboard; }

    /// Puts the topic list (owned) in the sidebar and the drawer.
    void setSidebarContent(QWidget *topics);
    /// Registers how `page` opens; a page without an opener does not open.
    void setPageOpener(Page page, PageOpener opener);
    /// Opens `page` (the settings home, the model, provider and search
    /// settings first return the content to the chat page; the message
    /// settings stack on top) and acts on its result when it closes.
    QCoro::Task<> openPage(Page page);
    /// Stacks the chat's context-window page over the content.
    QCoro::Task<> openContextWindowPage();
    /// Pops every page above the chat page.
    void showDesktopChat();
    /// The send of the keyboard: nothing while a dialog or pop-up is open, a
    /// page is shown over the chat page or voice mode is on.
    void keyboardSend();
    /// The composer can be reached: no dialog, pop-up or page covers the chat
    /// page.
    [[nodiscard]] bool composerReachable() const;
    /// Whether a dialog, pop-up menu or modal layer is open over the window.
    [[nodiscard]] bool overlayOpen() const;

private:
    QCoro::Task<> openPageImpl(Page page);
    [[nodiscard]] bool keyboardSendAllowed() const;

    ChatHomeState *m_state;
    ChatPage *m_page;
    AppNavigator *m_navigator;
    DesktopChatLayout *m_frame;
    DesktopChatKeyboard *m_keyboard;
    QHash<Page, PageOpener> m_openers;
    bool m_pageOpening = false;
};

} // namespace talvane
