#pragma once

#include "chat/chat_error_buttons.h"

#include <QList>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace talvane {

/// The failure of a send or a reply, shown between the message list and the
/// composer: the text (a text key, shown in the current language, or a
/// provider's own message, shown as it came) in the kit's destructive colour,
/// then a wrapping row of the buttons that lead to the likely remedy, chosen
/// by the failure's ChatErrorAction. Keeps no data of its own: `setError` gives
/// it everything; a pressed button is reported through `activated`.
class ChatErrorCard final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int sideMargin = 16;
    static constexpr int bottomMargin = 8;

    explicit ChatErrorCard(QWidget *parent = nullptr);

    /// Shows `message` with the buttons of `action`; `lastIsUser` tells
    /// whether the chat's last message is the user's.
    void setError(const QString &message, ChatErrorAction action, bool lastIsUser);

    [[nodiscard]] QString text() const;
    /// The buttons shown, in order.
    [[nodiscard]] const QList<QPushButton *> &buttons() const { return m_buttons; }
    /// The button that asks for `target`, or null.
    [[nodiscard]] QPushButton *button(ChatErrorButton::Target target) const;

Q_SIGNALS:
    void activated(talvane::ChatErrorButton::Target target);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void restyle();

    QPlainTextEdit *m_text;
    QWidget *m_row;
    QList<QPushButton *> m_buttons;
    QList<ChatErrorButton> m_shown;
};

} // namespace talvane
