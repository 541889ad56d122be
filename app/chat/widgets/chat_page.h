#pragma once

#include "chat/chat_error_buttons.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace talvane {

class ChatComposer;
class ChatErrorCard;
class ChatMessageActions;
class ChatHomeState;
class ChatMessageList;
class IosAppBar;

/// The chat page: the app bar with the chat's title, the message list with
/// its jump-to-latest button, the error card and the composer. A composition
/// of replaceable pieces that all render the one state.
class ChatPage final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatPage(ChatHomeState &state, QWidget *parent = nullptr);

    [[nodiscard]] ChatMessageList *messageList() const { return m_list; }
    [[nodiscard]] ChatComposer *composer() const { return m_composer; }
    [[nodiscard]] QPushButton *jumpButton() const { return m_jump; }
    [[nodiscard]] ChatErrorCard *errorCard() const { return m_error; }
    /// The error card's retry button, or null when it offers none.
    [[nodiscard]] QPushButton *retryButton() const;
    [[nodiscard]] ChatMessageActions *messageActions() const { return m_actions; }

Q_SIGNALS:
    /// An error card button that leads out of the chat page (provider,
    /// search settings, context window, model selector) was pressed; retry
    /// and new chat are handled by the page.
    void errorCardActivated(talvane::ChatErrorButton::Target target);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void placeJumpButton();

    ChatHomeState &m_state;
    IosAppBar *m_bar;
    ChatMessageList *m_list;
    QPushButton *m_jump;
    ChatErrorCard *m_error;
    ChatMessageActions *m_actions;
    ChatComposer *m_composer;
};

} // namespace talvane
