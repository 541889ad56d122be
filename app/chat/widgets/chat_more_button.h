#pragma once

#include "ui/desktop_popup_menu.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

namespace talvane {

class IosNavButton;

/// What the chat's "more" menu chose.
enum class ChatMoreAction { newTopic, model, project, messages, settings };

/// The actions the "more" menu runs. An empty `onProject` hides the project
/// entry (the chat is busy); `inProject` names it "move" rather than "add".
struct ChatMoreActions
{
    std::function<void()> onNewTopic;
    std::function<void()> onProject;
    bool inProject = false;
    std::function<void()> onModel;
    std::function<void()> onSettings;
    std::function<void()> onMessageSettings;
};

/// The three-dots button of the chat's navigation bar. A press takes the
/// focus from the page, opens the desktop pop-up menu at the button and runs
/// the chosen action; a dismissed menu does nothing. Keeps no state of its
/// own beyond the actions it was last given.
class ChatMoreButton final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatMoreButton(QWidget *parent = nullptr);

    void setActions(ChatMoreActions actions);
    /// The menu's entries for these inputs, in menu order.
    [[nodiscard]] static QList<DesktopPopupEntry<ChatMoreAction>> entries(bool hasProject,
                                                                          bool inProject);
    [[nodiscard]] IosNavButton *button() const { return m_button; }
    /// Opens the menu and carries out the choice.
    QCoro::Task<> show();

private:
    void run(ChatMoreAction action) const;

    IosNavButton *m_button;
    ChatMoreActions m_actions;
};

} // namespace talvane
