/*
 * Builds the list of stored agent tasks from an AgentStore and refreshes it after a change. load
 * reads the tasks into m_tasks or records a failure in m_error, and rebuild turns those two fields
 * into new widgets from scratch. A row's tap or its trash button starts a coroutine, openTask or
 * remove, which waits for a page or an alert before it acts on the outcome. The screen can be
 * destroyed during such a wait, so both test a QPointer before they touch a member again.
 */
#include "agent/widgets/agent_screen.h"

#include "agent/agent_chat_request.h"
#include "agent/agent_presentation.h"
#include "agent/agent_runner.h"
#include "agent/widgets/agent_icons.h"
#include "agent/widgets/agent_spinner.h"
#include "agent/widgets/agent_task_screen.h"
#include "agent/widgets/agent_text.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"
#include "ui/app_alert.h"
#include "ui/ios_colors.h"
#include "ui/ios_nav_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/kit_painting.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// The trash button at the end of a task's row, in the secondary colour.
class DeleteButton final : public QAbstractButton
{
public:
    DeleteButton()
    {
        setObjectName(u"agent-delete"_s);
        setAccessibleName(T(u"i18n.agent_delete"_s));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        QColor color = colors.secondary();
        if (isDown())
            color.setAlphaF(0.5f);
        // Centres the 20-pixel icon in the 36-pixel button: (36 - 20) / 2 = 8 on each side.
        const QRect box((width() - 20) / 2, (height() - 20) / 2, 20, 20);
        painter.drawPixmap(box, kitPainting::tintedIcon(agentIcon(AgentIcon::trash), box.size(),
                                                        devicePixelRatioF(), color));
    }
};

} // namespace

AgentScreen::AgentScreen(QWidget *parent) : AgentScreen(AgentStore(ChatStore::instance()), parent) {}

AgentScreen::AgentScreen(AgentStore store, QWidget *parent)
    : AgentPage(u"i18n.agent_history"_s, parent), m_store(std::move(store))
{
    setObjectName(u"agent-screen"_s);
    load();
}

// m_error is cleared only once tasks() has returned, and a throw leaves m_tasks as it was. After a
// good load of 3 tasks and then a failed one, rebuild shows the same 3 rows with the error below
// them.
void AgentScreen::load()
{
    try {
        m_tasks = m_store.tasks();
        m_error.reset();
    } catch (const std::exception &failure) {
        qWarning("Agent tasks not loaded: %s", failure.what());
        m_error = T(u"i18n.agent_failed"_s);
    }
    rebuild();
}

void AgentScreen::rebuild()
{
    clearContent();
    if (!m_tasks && !m_error) {
        content()->addWidget(new AgentSpinner(20), 0, Qt::AlignCenter);
        return;
    }
    QList<QWidget *> rows;
    if (m_tasks && m_tasks->isEmpty()) {
        auto *empty = new AgentText(T(u"i18n.agent_empty"_s),
                                    {15, QFont::Normal, &IosColors::secondary});
        empty->setObjectName(u"agent-empty"_s);
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(empty);
        rows.append(box);
    }
    // The handlers below hold their task by value, because load replaces m_tasks. A tap action is
    // given no receiver object, so it checks self before calling into the screen.
    const QPointer<AgentScreen> self(this);
    // After a failed first load there is no list, so the section gets no rows and only its footer
    // and the error line appear.
    for (const AgentTask &task : m_tasks.value_or(QList<AgentTask>())) {
        auto *row = new IosRow(task.goal);
        row->setObjectName(u"agent-task-"_s + task.id);
        row->setSubtitle(agentStatus(task) + u" · "_s + task.model);
        auto *remove = new DeleteButton;
        connect(remove, &QAbstractButton::clicked, this, [self, task] {
            if (self)
                self->remove(task);
        });
        row->setTrailing(remove);
        row->setChevron(true);
        row->setTapAction([self, task] {
            if (self)
                self->openTask(task);
        });
        rows.append(row);
    }
    auto *section = new IosSection(rows);
    section->setFooter(u"i18n.agent_chat_detail"_s);
    content()->addWidget(section);
    if (m_error) {
        auto *line = new AgentText(*m_error, {15, QFont::Normal, &IosColors::destructive});
        line->setObjectName(u"agent-history-error"_s);
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(20, 12, 20, 0);
        layout->addWidget(line);
        content()->addWidget(box);
    }
}

QCoro::Task<> AgentScreen::remove(AgentTask task)
{
    QPointer<AgentScreen> self(this);
    const QString title = u"i18n.agent_delete"_s;
    const QString message = u"i18n.agent_delete_detail"_s;
    const QList<AlertAction> actions{{u"i18n.cancel"_s, false}, {u"i18n.delete"_s, true, true}};
    const QVariant confirmed = co_await showAppAlert(this, title, message, actions);
    // An invalid answer converts to false and counts as a refusal. The active run is tested after
    // the wait because one may have started while the alert was open.
    if (!self || !confirmed.toBool() || AgentRunner::active())
        co_return;
    try {
        m_store.deleteTask(task);
    } catch (const std::exception &failure) {
        qWarning("Agent task not deleted: %s", failure.what());
        // Only the message changes here and the rows stay; calling load instead would wipe the
        // message as soon as it succeeded.
        m_error = T(u"i18n.agent_failed"_s);
        rebuild();
        co_return;
    }
    load();
}

QCoro::Task<> AgentScreen::openTask(AgentTask task)
{
    QPointer<AgentScreen> self(this);
    auto *page = new AgentTaskScreen(m_store, std::move(task), false);
    const QVariant result = co_await pushPage(this, page);
    if (!self)
        co_return;
    // The result's type decides: a chat request is passed on by closing this page with it, while
    // anything else reloads the list, as the task may have changed while its page was open.
    if (result.userType() == qMetaTypeId<AgentChatRequest>())
        closePage(result);
    else
        load();
}

} // namespace talvane
