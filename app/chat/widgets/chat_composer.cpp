#include "chat/widgets/chat_composer.h"

#include "chat/chat_home_state.h"
#include "i18n/i18n.h"
#include "ui/ios_colors.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>

namespace talvane {

namespace {

/// The composer's text field: Return without modifiers asks to send.
class ComposerEdit final : public QPlainTextEdit
{
public:
    explicit ComposerEdit(std::function<void()> send) : m_send(std::move(send)) {}

    [[nodiscard]] bool composing() const { return m_composing; }

protected:
    void inputMethodEvent(QInputMethodEvent *event) override
    {
        m_composing = !event->preeditString().isEmpty();
        QPlainTextEdit::inputMethodEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (!enter || modifiers != Qt::NoModifier || m_composing) {
            QPlainTextEdit::keyPressEvent(event);
            return;
        }
        m_send();
        event->accept();
    }

private:
    std::function<void()> m_send;
    bool m_composing = false;
};

} // namespace

ChatComposer::ChatComposer(ChatHomeState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    m_editor = new ComposerEdit([this] { sendAction(); });
    m_editor->setPlaceholderText(T(QStringLiteral("i18n.composer_placeholder")));
    m_editor->setTabChangesFocus(true);
    m_editor->setFixedHeight(72);
    m_button = new QPushButton;
    m_button->setMinimumWidth(72);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 12);
    layout->addWidget(m_editor, 1);
    layout->addWidget(m_button, 0, Qt::AlignBottom);

    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this] { m_state.setComposerText(m_editor->toPlainText()); });
    connect(&m_state, &ChatHomeState::composerReplaced, this, [this](const QString &text) {
        if (m_editor->toPlainText() == text)
            return;
        m_editor->setPlainText(text);
        m_editor->moveCursor(QTextCursor::End);
    });
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_state.replying())
            m_state.stopReply();
        else
            sendAction();
    });
    connect(&m_state, &ChatHomeState::changed, this, &ChatComposer::refresh);
    m_editor->setPlainText(m_state.composerText());
    refresh();
}

bool ChatComposer::composing() const
{
    return static_cast<ComposerEdit *>(m_editor)->composing();
}

void ChatComposer::sendAction()
{
    if (!composing())
        m_state.send();
}

void ChatComposer::refresh()
{
    const bool replying = m_state.replying();
    m_button->setText(T(replying ? QStringLiteral("i18n.stop") : QStringLiteral("i18n.send")));
    m_button->setEnabled(replying || (!m_state.sending() && m_state.draftReady()));
}

} // namespace talvane
