/*
 * A press on the wrapped icon button starts a coroutine that builds the menu entries from the
 * stored actions, awaits the pop-up and maps the chosen value back to a stored callback. The
 * callbacks are looked up after the menu closes, so setActions() called while it is open changes
 * what runs, though the entries on screen stay those built at the start.
 */
#include "chat/widgets/chat_more_button.h"

#include "chat/widgets/chat_icons.h"
#include "i18n/i18n.h"
#include "ui/ios_nav_button.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>

namespace talvane {

ChatMoreButton::ChatMoreButton(QWidget *parent) : QWidget(parent)
{
    m_button = new IosNavButton(chatIcon(ChatIcon::more), [this] { show(); });
    m_button->setAccessibleName(T(QStringLiteral("i18n.more")));
    m_button->setObjectName(QStringLiteral("chat-more"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
}

void ChatMoreButton::setActions(ChatMoreActions actions)
{
    m_actions = std::move(actions);
}

QList<DesktopPopupEntry<ChatMoreAction>> ChatMoreButton::entries(bool hasProject, bool inProject)
{
    QList<DesktopPopupEntry<ChatMoreAction>> list{
        {ChatMoreAction::newTopic, T(QStringLiteral("i18n.new_chat")), chatIcon(ChatIcon::compose)},
        {ChatMoreAction::model, T(QStringLiteral("i18n.switch_model")), chatIcon(ChatIcon::switchModel)},
    };
    if (hasProject)
        list.append({ChatMoreAction::project,
                     T(inProject ? QStringLiteral("i18n.move_to_project")
                                 : QStringLiteral("i18n.add_to_project")),
                     chatIcon(ChatIcon::folder)});
    list.append({ChatMoreAction::messages, T(QStringLiteral("i18n.message_settings")),
                 chatIcon(ChatIcon::bubble)});
    list.append(
        {ChatMoreAction::settings, T(QStringLiteral("i18n.settings")), chatIcon(ChatIcon::gear)});
    return list;
}

QCoro::Task<> ChatMoreButton::show()
{
    // Focus held in another window is left alone.
    if (QWidget *focused = QApplication::focusWidget(); focused && window()->isAncestorOf(focused))
        focused->clearFocus();
    // The button can be destroyed while the menu is open. The guarded pointer is then null, and
    // the resumed coroutine touches no member.
    QPointer<ChatMoreButton> self(this);
    auto list = entries(bool(m_actions.onProject), m_actions.inProject);
    const std::optional<ChatMoreAction> chosen = co_await showDesktopPopupMenu(m_button, list);
    if (self && chosen)
        run(*chosen);
}

void ChatMoreButton::run(ChatMoreAction action) const
{
    // Calling an empty std::function throws. An action can be empty because it was never set, or
    // because onProject was cleared while the menu, still listing it, was open.
    const auto call = [](const std::function<void()> &f) {
        if (f)
            f();
    };
    switch (action) {
    case ChatMoreAction::newTopic:
        call(m_actions.onNewTopic);
        break;
    case ChatMoreAction::model:
        call(m_actions.onModel);
        break;
    case ChatMoreAction::project:
        call(m_actions.onProject);
        break;
    case ChatMoreAction::messages:
        call(m_actions.onMessageSettings);
        break;
    case ChatMoreAction::settings:
        call(m_actions.onSettings);
        break;
    }
}

} // namespace talvane
