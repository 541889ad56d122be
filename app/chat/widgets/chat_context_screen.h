#pragma once

#include <QList>
#include <QWidget>

namespace talvane {

class AppPreferences;
class IosRow;

/// The page on which the user picks how many tokens a request may fill: the
/// chat's context window, or in its agent form the agent's. One row per
/// window value with a check mark on the current one; a tap stores the value
/// through AppPreferences (which notifies its listeners). A failed write shows
/// an alert and leaves the mark where it was. While a write runs, rows do not
/// react. The page returns nothing; its back button closes it.
class ChatContextScreen final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatContextScreen(bool agent, QWidget *parent = nullptr);
    /// Over given preferences (tests).
    ChatContextScreen(bool agent, AppPreferences &preferences, QWidget *parent = nullptr);

    /// Stores `tokens` as the window of this page's form.
    void select(int tokens);
    [[nodiscard]] bool saving() const { return m_saving; }
    /// The window whose row carries the check mark.
    [[nodiscard]] int checkedWindow() const;
    [[nodiscard]] const QList<IosRow *> &rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] int currentWindow() const;
    void refresh();

    bool m_agent;
    AppPreferences &m_preferences;
    bool m_saving = false;
    QList<IosRow *> m_rows;
    QList<QWidget *> m_checks;
};

} // namespace talvane
