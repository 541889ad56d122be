/*
 * Lets the user pick a context window size from a fixed list, either for the agent or for normal
 * chats. One flag, set at construction, selects the texts and which of the two preferences is read
 * and written. A tap stores the new size through select(), and refresh() then sets the check marks
 * from the preferences, so the marks follow the stored value and not the tap. Changes made
 * elsewhere arrive through the changed signal and take the same path.
 */
#include "chat/widgets/chat_context_screen.h"

#include "chat/widgets/chat_icons.h"
#include "core/app_preferences.h"
#include "core/context_window.h"
#include "i18n/i18n.h"
#include "ui/app_alert.h"
#include "ui/app_navigator.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_nav_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/kit_painting.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace talvane {

namespace {

/// The accent check mark of the chosen row.
class CheckMark final : public QWidget
{
public:
    CheckMark() { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The icon is tinted on each paint, so it follows the current accent colour and the pixel
        // ratio of the screen it is on.
        painter.drawPixmap(rect(),
                           kitPainting::tintedIcon(chatIcon(ChatIcon::check), size(),
                                                   devicePixelRatioF(), IosColors::current().blue()));
    }
};

} // namespace

ChatContextScreen::ChatContextScreen(bool agent, QWidget *parent)
    : ChatContextScreen(agent, AppPreferences::instance(), parent)
{
}

// The preferences are held by reference and must outlive the screen.
ChatContextScreen::ChatContextScreen(bool agent, AppPreferences &preferences, QWidget *parent)
    : QWidget(parent), m_agent(agent), m_preferences(preferences)
{
    setObjectName(QStringLiteral("chat-context-screen"));
    // The navigator is looked up at the tap, not during construction, when the screen may not be
    // placed under one yet. Without a navigator the button does nothing.
    auto *back = new IosNavButton(chatIcon(ChatIcon::back), [this] {
        if (AppNavigator *navigator = AppNavigator::of(this))
            navigator->pop();
    });
    back->setObjectName(QStringLiteral("back"));
    back->setAccessibleName(T(QStringLiteral("i18n.back")));
    auto *bar = iosAppBar(agent ? QStringLiteral("i18n.agent_context")
                                : QStringLiteral("i18n.context_settings"),
                          {}, nullptr, back);

    QList<QWidget *> rows;
    // Rows and checks are appended in the order of ContextWindow::windows, and refresh() and
    // checkedWindow() rely on it: index i means the same size in all three.
    for (const int tokens : ContextWindow::windows) {
        auto *row = new IosRow(ContextWindow::windowLabel(tokens));
        auto *check = new CheckMark;
        row->setTrailing(check);
        row->setTapAction([this, tokens] { select(tokens); });
        m_rows.append(row);
        m_checks.append(check);
        rows.append(row);
    }
    auto *budget = new IosSection(rows);
    budget->setHeader(QStringLiteral("i18n.context_budget"));
    budget->setFooter(agent ? QStringLiteral("i18n.agent_context_detail")
                            : QStringLiteral("i18n.the_budget_includes_prompts_history"));
    auto *strategy = new IosSection(
        {new IosRow(agent ? QStringLiteral("i18n.agent_context_strategy")
                          : QStringLiteral("i18n.keep_recent_complete_turns"))});
    strategy->setFooter(agent ? QStringLiteral("i18n.agent_context_compaction")
                              : QStringLiteral("i18n.when_over_budget_send_recent"));

    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 24);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(budget);
    columnLayout->addWidget(strategy);
    columnLayout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidget(column);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    // Comes after setWidget(), which switches the filling on; the background painted by the screen
    // then shows through.
    column->setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(scroll, 1);

    connect(&m_preferences, &AppPreferences::changed, this, &ChatContextScreen::refresh);
    refresh();
}

int ChatContextScreen::currentWindow() const
{
    return m_agent ? m_preferences.agentContextWindowTokens() : m_preferences.contextWindowTokens();
}

// Uses isHidden() because isVisible() is false for every mark while the screen itself is not on
// show. Returns 0 when no row is marked, as when the stored size is not in the list.
int ChatContextScreen::checkedWindow() const
{
    for (int i = 0; i < m_checks.size(); ++i) {
        if (!m_checks[i]->isHidden())
            return ContextWindow::windows[i];
    }
    return 0;
}

void ChatContextScreen::refresh()
{
    const int current = currentWindow();
    for (int i = 0; i < m_rows.size(); ++i) {
        const int tokens = ContextWindow::windows[i];
        m_checks[i]->setVisible(tokens == current);
        m_rows[i]->setEnabled(!m_saving);
    }
}

// m_saving turns away a second tap during a save. If the setter emits changed, refresh() runs
// while the flag is still set, so the rows stay disabled until the call at the end.
void ChatContextScreen::select(int tokens)
{
    if (m_saving)
        return;
    m_saving = true;
    refresh();
    try {
        if (m_agent)
            m_preferences.setAgentContextWindowTokens(tokens);
        else
            m_preferences.setContextWindowTokens(tokens);
    } catch (const std::exception &error) {
        // The details go to the log and the user gets a general message.
        qWarning("Context window not saved: %s", error.what());
        showAppAlert(this, QString(), QStringLiteral("i18n.could_not_save_context_settings"),
                     {okAlertAction()});
    }
    // Reached after a save and after a caught error alike, so the rows become usable again and the
    // mark returns to the size the preferences hold.
    m_saving = false;
    refresh();
}

void ChatContextScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), IosColors::current().background());
}

} // namespace talvane
