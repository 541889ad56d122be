#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace talvane {

class ChatHomeState;

/// The chat's composer: a text field that mirrors the state's composer text
/// and a button that sends, or stops the running reply. Return sends,
/// Shift+Return breaks the line, and nothing is sent while an input method is
/// composing (its Return commits the composition).
class ChatComposer final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatComposer(ChatHomeState &state, QWidget *parent = nullptr);

    [[nodiscard]] QPlainTextEdit *editor() const { return m_editor; }
    [[nodiscard]] QPushButton *actionButton() const { return m_button; }
    /// An input method shows an uncommitted composition.
    [[nodiscard]] bool composing() const;
    /// Sends unless an input method is composing.
    void sendAction();

private:
    void refresh();

    ChatHomeState &m_state;
    QPlainTextEdit *m_editor;
    QPushButton *m_button;
};

} // namespace talvane
