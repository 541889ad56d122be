#pragma once

#include "chat/project_selection.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace talvane {

class ChatHomeState;
class IosLabel;
class TopicListModel;
class TopicListState;
struct ChatTopic;

/// The list of conversations beside or over the chat: a header with the new
/// chat button, the history search field, the error line, the filter header
/// that opens the project chooser, the topics of the filter (or the search
/// hits) in a painted list without a widget per row, and the settings button.
///
/// Over a ChatHomeState: it follows the chat's topics (reloading when their
/// revision changes), its open topic and its running reply; opening a topic
/// calls `selectTopic`, the new chat button `newTopic` in the filter's
/// project, and every change made here refreshes the chat's topics. The
/// project chooser is ProjectsScreen pushed in the navigator that holds the
/// list unless `setProjectChooser` replaces it. GUI thread only.
class TopicList final : public QWidget
{
    Q_OBJECT

public:
    /// Answers the chooser's selection, or none when it was left; `hideAll`
    /// hides its all-chats row (choosing a target rather than a filter).
    using ProjectChooser = std::function<QCoro::Task<std::optional<ProjectSelection>>(bool hideAll)>;

    explicit TopicList(ChatHomeState &chat, QWidget *parent = nullptr);
    ~TopicList() override;

    /// True for the permanent sidebar (product name, no close button), false
    /// for the drawer ("i18n.chats" and a close button).
    void setPersistent(bool persistent);
    void setProjectChooser(ProjectChooser chooser);
    /// Sets the filter (the chat's project filter).
    void setSelection(const ProjectSelection &selection);

    [[nodiscard]] TopicListState &state() const { return *m_state; }
    [[nodiscard]] QListView *view() const { return m_view; }
    [[nodiscard]] QLineEdit *searchField() const { return m_search; }

Q_SIGNALS:
    /// A topic row was chosen (after the chat was asked to open it).
    void topicChosen(qint64 topicId);
    /// A search hit was chosen: the chat opens the topic; a message id asks
    /// to reveal that message.
    void searchMatchChosen(qint64 topicId, std::optional<qint64> messageId);
    /// The new chat button was pressed (after the chat started it).
    void newChatChosen(std::optional<qint64> projectId);
    /// The user chose a new filter in the project chooser.
    void selectionChosen(const ProjectSelection &selection);
    /// The drawer's close button.
    void closeRequested();
    /// The settings button.
    void settingsRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    /// Arrow keys on the rows mark the row they move to, also after a click
    /// put the focus there.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restyle();
    void syncFromChat();
    void rebuild();
    void activate(int row);
    QCoro::Task<> chooseFilter();
    QCoro::Task<> showActions(int row, QRect anchor);
    QCoro::Task<> move(ChatTopic topic);
    QCoro::Task<> rename(ChatTopic topic);
    QCoro::Task<> remove(ChatTopic topic);
    QCoro::Task<std::optional<ProjectSelection>> choose(bool hideAll);

    ChatHomeState &m_chat;
    TopicListState *m_state;
    TopicListModel *m_model;
    ProjectChooser m_chooser;
    IosLabel *m_title;
    QWidget *m_close;
    QWidget *m_closeSpacer;
    QLineEdit *m_search;
    QAction *m_searchIcon;
    IosLabel *m_error;
    QWidget *m_filterHeader;
    QStackedWidget *m_content;
    QListView *m_view;
    IosLabel *m_emptyText;
    QLabel *m_emptyIcon;
    QWidget *m_menuAnchor;
};

} // namespace talvane
