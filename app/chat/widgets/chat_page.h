#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace talvane {

class ChatComposer;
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
    [[nodiscard]] QWidget *errorCard() const { return m_error; }
    [[nodiscard]] QPushButton *retryButton() const { return m_retry; }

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
    QWidget *m_error;
    QLabel *m_errorText;
    QPushButton *m_retry;
    ChatComposer *m_composer;
};

} // namespace talvane
