/*
 * Turns key combinations of a window into calls of the functions in Actions, through window-wide
 * shortcuts on the host. Focus and send are bound in the constructor; new chat and settings wait
 * for the host's first show, when its window can be searched for actions with the same keys.
 * bind() makes the shortcuts and records them in m_shortcuts, from which boundSequences() reads
 * the keys back.
 */
#include "chat/widgets/desktop_chat_keyboard.h"

#include <QAction>
#include <QEvent>
#include <QShortcut>
#include <QWidget>

namespace talvane {

DesktopChatKeyboard::DesktopChatKeyboard(QWidget *host, Actions actions)
    : QObject(host), m_host(host), m_actions(std::move(actions))
{
    // An unset composing function counts as not composing, and an unset send does nothing.
    const auto send = [this] {
        if (!(m_actions.composing && m_actions.composing()) && m_actions.send)
            m_actions.send();
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_L), m_actions.focusComposer);
    bind(QKeySequence(Qt::CTRL | Qt::Key_Return), send);
    bind(QKeySequence(Qt::CTRL | Qt::KeypadModifier | Qt::Key_Enter), send);
    host->installEventFilter(this);
}

QShortcut *DesktopChatKeyboard::bind(const QKeySequence &sequence, std::function<void()> action)
{
    auto *shortcut = new QShortcut(sequence, m_host);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [action] {
        if (action)
            action();
    });
    m_shortcuts.append(shortcut);
    return shortcut;
}

bool DesktopChatKeyboard::windowOwns(const QWidget *window, const QKeySequence &sequence)
{
    if (!window)
        return false;
    for (const QAction *action : window->findChildren<QAction *>()) {
        if (action->shortcuts().contains(sequence))
            return true;
    }
    return false;
}

void DesktopChatKeyboard::bindWindowCommands()
{
    // Later shows of the host come here too. Without the flag they would add second shortcuts for
    // the same keys, and Qt does not emit activated for ambiguous ones.
    if (m_windowCommandsBound)
        return;
    m_windowCommandsBound = true;
    const QWidget *window = m_host->window();
    const QKeySequence newChat(Qt::CTRL | Qt::Key_N);
    const QKeySequence settings(Qt::CTRL | Qt::Key_Comma);
    if (!windowOwns(window, newChat))
        bind(newChat, m_actions.newChat);
    if (!windowOwns(window, settings))
        bind(settings, m_actions.settings);
}

QList<QKeySequence> DesktopChatKeyboard::boundSequences() const
{
    QList<QKeySequence> sequences;
    for (const QShortcut *shortcut : m_shortcuts)
        sequences.append(shortcut->key());
    return sequences;
}

bool DesktopChatKeyboard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Show)
        bindWindowCommands();
    return QObject::eventFilter(watched, event);
}

} // namespace talvane
