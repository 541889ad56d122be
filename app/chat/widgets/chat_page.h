#pragma once

#include "chat/chat_error_buttons.h"

#include <QWidget>

class QPushButton;

namespace talvane {

class ChatComposer;
class ChatEmptyList;
class ChatErrorCard;
class ChatMessageActions;
class ChatFeatureHints;
class ChatHomeState;
class ChatMessageList;
class ChatModelTitle;
class ChatMoreButton;
class ChatProjectBar;
class ChatReturnLatestButton;
class ChatWelcome;
class IosAppBar;
class IosNavButton;

/// The chat page: the app bar with the chat's provider and model title (which
/// opens the model chooser), the drawer button on a narrow frame and the more
/// menu; the project bar; the message list with its jump-to-latest button (a
/// placeholder while the chat has no message yet), or the welcome view when no
/// chat is shown; the error card; the composer with
/// the feature hints under it. The body is at most 960 wide and centred. A
/// composition of replaceable pieces that all render the one state.
class ChatPage final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatPage(ChatHomeState &state, QWidget *parent = nullptr);
    ~ChatPage() override;

    [[nodiscard]] ChatMessageList *messageList() const { return m_list; }
    [[nodiscard]] ChatComposer *composer() const { return m_composer; }
    [[nodiscard]] ChatReturnLatestButton *jumpButton() const { return m_jump; }
    [[nodiscard]] ChatErrorCard *errorCard() const { return m_error; }
    /// The error card's retry button, or null when it offers none.
    [[nodiscard]] QPushButton *retryButton() const;
    [[nodiscard]] ChatMessageActions *messageActions() const { return m_actions; }
    [[nodiscard]] ChatModelTitle *modelTitle() const { return m_title; }
    [[nodiscard]] ChatMoreButton *moreButton() const { return m_more; }
    [[nodiscard]] IosNavButton *drawerButton() const { return m_drawerButton; }
    [[nodiscard]] ChatWelcome *welcome() const { return m_welcome; }
    /// Shown in the list's place while the chat has no entry.
    [[nodiscard]] ChatEmptyList *emptyList() const { return m_emptyList; }
    [[nodiscard]] ChatFeatureHints *featureHints() const { return m_hints; }
    [[nodiscard]] ChatProjectBar *projectBar() const { return m_projectBar; }

    /// The frame is wide: the topic list is a sidebar, no drawer button.
    void setWide(bool wide);

Q_SIGNALS:
    /// The drawer button: the topic list is to open.
    void topicsRequested();
    /// A page of ChatHome::Page is to open.
    void pageRequested(int page);
    /// An error card button that leads out of the chat page (provider,
    /// search settings, context window, model selector) was pressed; retry
    /// and new chat are handled by the page.
    void errorCardActivated(talvane::ChatErrorButton::Target target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void placeJumpButton();

    ChatHomeState &m_state;
    IosAppBar *m_bar;
    ChatMessageList *m_list;
    ChatEmptyList *m_emptyList;
    ChatReturnLatestButton *m_jump;
    ChatErrorCard *m_error;
    ChatMessageActions *m_actions;
    ChatComposer *m_composer;
    ChatModelTitle *m_title;
    ChatMoreButton *m_more;
    IosNavButton *m_drawerButton;
    ChatWelcome *m_welcome;
    ChatFeatureHints *m_hints;
    ChatProjectBar *m_projectBar;
};

} // namespace talvane
