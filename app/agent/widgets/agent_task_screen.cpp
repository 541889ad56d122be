/*
 * Turns the state of one agent task into a page of widgets. The changed signals of the page state
 * and of the preferences both lead to rebuild, which empties the column and creates it again from
 * the current task, so the sections keep no copy that has to be brought up to date. Two widgets
 * with a state of their own, the action bar and the result actions, are made once and moved from
 * one build to the next. User actions go back to the page state, which runs or pauses the task,
 * holds whether the details are open and takes the failure of a result file.
 */
#include "agent/widgets/agent_task_screen.h"

#include "agent/agent_chat_request.h"
#include "agent/agent_presentation.h"
#include "agent/agent_runner.h"
#include "agent/agent_store.h"
#include "agent/agent_task_page_state.h"
#include "agent/agent_tools.h"
#include "agent/widgets/agent_file_action_button.h"
#include "agent/widgets/agent_result_actions.h"
#include "agent/widgets/agent_screen_hooks.h"
#include "agent/widgets/agent_settings_screen.h"
#include "agent/widgets/agent_spinner.h"
#include "agent/widgets/agent_task_actions.h"
#include "agent/widgets/agent_text.h"
#include "agent/widgets/open_agent_artifact.h"
#include "core/app_preferences.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/ios_primary_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"

#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// A record that is no object, a missing member and a member that is no string all give a null
// string. A malformed record therefore shows as an empty text, where a plain get would throw.
QString textOf(const Json &record, const char *member)
{
    if (record.is_object()) {
        if (const auto value = record.find(member); value != record.end() && value->is_string())
            return QString::fromStdString(value->get<std::string>());
    }
    return QString();
}

QString indentedJson(const Json &value)
{
    // Non-ASCII letters stay readable, and bytes that are not valid UTF-8 are replaced. With the
    // default error handler dump would throw on them, and one bad tool result would break the
    // whole rebuild.
    return QString::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

/// `inner` with padding, for the free-form rows of a section card.
QWidget *padded(QWidget *inner, QMargins margins = {16, 12, 16, 12})
{
    // The layout makes `inner` a child of the box, so deleting the box deletes it too. The box has
    // no parent yet: whoever puts it into a layout takes it over.
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    layout->addWidget(inner);
    return box;
}

/// A column of widgets with the page's side margins.
QWidget *column(const QList<QWidget *> &widgets, QMargins margins = {16, 12, 16, 0}, int spacing = 0)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    return box;
}

/// One evidence heading, "[label] title" in the accent colour; it opens its
/// address when it has one.
class SourceLink final : public AgentText
{
public:
    SourceLink(const QString &text, QString url)
        : AgentText(text, {15, QFont::Medium, &IosColors::blue}), m_url(std::move(url))
    {
        // AgentText makes its text selectable; a heading that acts as a link gives that up,
        // whether or not it has an address.
        setTextInteractionFlags(Qt::NoTextInteraction);
        if (!m_url.isEmpty())
            setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release outside the heading opens nothing, so a click can be called off by moving the
        // pointer away first.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
            && !m_url.isEmpty())
            openAgentLink(m_url);
        AgentText::mouseReleaseEvent(event);
    }

private:
    QString m_url;
};

} // namespace

AgentTaskScreen::AgentTaskScreen(AgentTask task, bool runOnOpen, QWidget *parent)
    : AgentTaskScreen(AgentStore(ChatStore::instance()), std::move(task), runOnOpen, parent)
{
}

AgentTaskScreen::AgentTaskScreen(AgentStore store, AgentTask task, bool runOnOpen, QWidget *parent)
    : AgentPage(u"i18n.agent_title"_s, parent),
      m_state(new AgentTaskPageState(std::move(store), std::move(task), this))
{
    setObjectName(u"agent-task-screen"_s);
    connect(m_state, &AgentTaskPageState::changed, this, &AgentTaskScreen::rebuild);
    connect(&AppPreferences::instance(), &AppPreferences::changed, this, &AgentTaskScreen::rebuild);
    // The page is complete, and both signals are connected, before a run starts: whatever run
    // changes at once already reaches rebuild.
    rebuild();
    if (runOnOpen)
        m_state->run();
}

AgentTaskScreen::~AgentTaskScreen() = default;

// Shared by the two ways to open a file row. A failure does not leave this coroutine; it ends in
// the page state, which the error line is built from.
QCoro::Task<> AgentTaskScreen::openArtifact(Json artifact, bool reveal)
{
    // The page can be deleted while the file is being opened. After the co_await neither `this`
    // nor m_state may be touched before `self` was checked; the task is copied because the state's
    // own may change or go away meanwhile.
    QPointer<AgentTaskScreen> self(this);
    const AgentTask task = m_state->task();
    std::exception_ptr failure;
    try {
        co_await openAgentArtifact(this, task, std::move(artifact), reveal);
    } catch (...) {
        // Kept for after the block, where the page is checked first. When the page is gone, the
        // failure is dropped with it.
        failure = std::current_exception();
    }
    if (self && failure)
        m_state->fileFailed(failure);
}

void AgentTaskScreen::rebuild()
{
    // The action bar keeps its state (a failure shown, the action chosen after
    // a fix) and the result actions theirs (an action running) across
    // rebuilds: they are taken out before the column is emptied.
    for (QWidget *kept : {static_cast<QWidget *>(m_actions), static_cast<QWidget *>(m_resultActions)}) {
        // Both pointers are null until their widget is first needed. Afterwards the widget is a
        // child of a box in the column and would be deleted with it; as a child of the page it
        // survives. It stays hidden unless this build puts it back.
        if (kept) {
            kept->hide();
            kept->setParent(this);
        }
    }
    clearContent();
    const AgentTask &task = m_state->task();
    const IosTextStyle secondary{14, QFont::Normal, &IosColors::secondary};

    content()->addWidget(overviewSection());
    QList<QWidget *> notes;
    // A task without a context count yet (0) gets no line, instead of one that reports zero usage.
    if (task.contextTokens >= 1) {
        notes.append(new AgentText(
            F(u"i18n.agent_context_usage"_s, {task.contextTokens, task.contextWindowTokens}),
            secondary));
    }
    if (task.contextCompacted)
        notes.append(new AgentText(T(u"i18n.agent_context_compacted"_s), secondary));
    if (!task.answer.isEmpty()) {
        QWidget *answer = agentMarkdownView(task.answer, openAgentLink);
        answer->setObjectName(u"agent-answer"_s);
        notes.append(answer);
    }
    if (m_state->showsResultActions()) {
        // A completed task no longer changes: the actions made once act on it.
        if (!m_resultActions)
            m_resultActions = new AgentResultActions(task, std::nullopt, this);
        notes.append(m_resultActions);
        // Undoes the hide at the start of the rebuild. A widget hidden explicitly does not appear
        // with its new parent by itself.
        m_resultActions->show();
    }
    // Without notes the column is left out altogether, as even an empty one would add its 12 of
    // top margin.
    if (!notes.isEmpty())
        content()->addWidget(column(notes, {20, 12, 20, 0}, 8));
    if (!task.artifacts.empty())
        content()->addWidget(artifactsSection());
    content()->addWidget(stepsSection());
    if (!task.sources.empty())
        content()->addWidget(evidenceSection());

    // The token counts are shown in both cases; only the wording tells whether they cover the
    // whole task or a part of it.
    const QString kind = T(task.usageComplete ? u"i18n.agent_reported_usage"_s
                                              : u"i18n.agent_partial_usage"_s);
    auto *usage = new AgentText(F(u"i18n.agent_usage"_s, {task.inputTokens, task.outputTokens, kind}),
                                {12, QFont::Normal, &IosColors::secondary});
    usage->setObjectName(u"agent-usage"_s);
    content()->addWidget(column({usage}, {20, 16, 20, 0}));
}

// Pause and the action bar exclude each other, with pause asked first. When the state wants
// neither, an action bar made earlier remains a hidden child of the page and keeps its state for a
// later build.
QWidget *AgentTaskScreen::overviewSection()
{
    const AgentTask &task = m_state->task();
    const bool busy = m_state->busy();
    QList<QWidget *> rows;
    auto *goal = new AgentText(task.goal, {17});
    goal->setObjectName(u"agent-goal"_s);
    rows.append(padded(goal));
    for (const QString &instruction : task.instructions)
        rows.append(padded(new AgentText(T(u"i18n.agent_refine"_s) + u": "_s + instruction, {15})));

    auto *model = new IosRow(u"i18n.agent_model"_s);
    model->setSubtitle(task.model);
    rows.append(model);

    // While busy, the title names the current activity and a spinner turns beside it; otherwise it
    // is the status the task has come to rest in.
    auto *status = new IosRow(busy ? agentActivity(task) : agentStatus(task));
    status->setObjectName(u"agent-status"_s);
    status->setSubtitle(F(u"i18n.agent_progress"_s, {task.rounds, task.calls}));
    if (busy)
        status->setTrailing(new AgentSpinner(20));
    rows.append(status);

    if (const std::optional<QString> error = m_state->errorText()) {
        auto *line = new AgentText(*error, {15, QFont::Normal, &IosColors::destructive});
        line->setObjectName(u"agent-error"_s);
        rows.append(padded(line));
    }
    if (m_state->showsPause()) {
        auto *pause = new IosPrimaryButton(u"i18n.agent_pause"_s, [this] { m_state->pause(); });
        pause->setObjectName(u"agent-pause"_s);
        rows.append(padded(pause));
    } else if (m_state->showsActions()) {
        // Made on first use and then reused: a new bar at every rebuild would lose the failure it
        // shows and the action chosen after a fix.
        if (!m_actions) {
            m_actions = new AgentTaskActions(this);
            m_actions->setObjectName(u"agent-task-actions"_s);
        }
        // The bar's open and refine are coroutines and may call back after a wait, so each
        // callback checks that the page still exists.
        const QPointer<AgentTaskScreen> self(this);
        AgentTaskActions::Callbacks callbacks;
        callbacks.onResume = [self] {
            if (self)
                self->m_state->run();
        };
        callbacks.onChat = [self](AgentChatRequest request) {
            // The request travels as the page's result inside a QVariant; whoever opened the page
            // takes it out again.
            if (self)
                self->closePage(QVariant::fromValue(request));
        };
        // `self` belongs to the lambda object, not to the coroutine's frame. It is read only
        // before the first suspension; nothing after the co_await may use it, because a rebuild
        // can have replaced the callbacks by then.
        callbacks.onSettings = [self]() -> QCoro::Task<std::optional<AgentChatRequest>> {
            if (!self)
                co_return std::nullopt;
            co_return co_await AgentSettingsScreen::open(self.data());
        };
        // Called at every rebuild, with the same task or a newer state of it; the bar resets
        // itself only for another task id. This page never asks for a retry, so the offered action
        // follows from agent mode, the last fix and the task itself.
        m_actions->setTask(task, std::move(callbacks), false);
        rows.append(padded(m_actions));
        m_actions->show();
    }
    auto *section = new IosSection(rows);
    section->setFooter(u"i18n.agent_limits"_s);
    return section;
}

// Each file has two targets: the trailing button reveals it in the file manager, a tap on the rest
// of the row previews it.
QWidget *AgentTaskScreen::artifactsSection()
{
    QList<QWidget *> rows;
    for (const Json &artifact : m_state->task().artifacts) {
        auto *row = new IosRow(textOf(artifact, "name"));
        row->setObjectName(u"agent-artifact"_s);
        row->setChevron(true);
        const QPointer<AgentTaskScreen> self(this);
        // The closures hold their own copy of the record, so they stay valid when the task's list
        // changes. The returned coroutine is not awaited: it runs on by itself and handles its own
        // failures.
        row->setTrailing(new AgentFileActionButton([self, artifact] {
            if (self)
                self->openArtifact(artifact, true);
        }));
        row->setTapAction([self, artifact] {
            if (self)
                self->openArtifact(artifact, false);
        });
        rows.append(row);
    }
    auto *section = new IosSection(rows);
    section->setHeader(u"i18n.agent_artifacts"_s);
    return section;
}

// With the details closed this is a single row. Requests and steps are turned into JSON text only
// while they are open, which spares the work at each rebuild of a long task.
QWidget *AgentTaskScreen::stepsSection()
{
    const AgentTask &task = m_state->task();
    const bool busy = m_state->busy();
    auto *steps = new IosRow(u"i18n.agent_steps"_s);
    steps->setObjectName(u"agent-steps"_s);
    if (busy)
        steps->setSubtitle(agentActivity(task));
    steps->setChevron(true);
    // Whether the details are open is kept in the page state; a flag in the row would be lost,
    // since the row is made anew at each rebuild.
    steps->setTapAction([this] { m_state->toggleDetails(); });
    QList<QWidget *> rows{steps};
    if (m_state->showDetails()) {
        const IosTextStyle heading{15, QFont::DemiBold};
        const IosTextStyle body{12, QFont::Normal, &IosColors::secondary};
        const auto block = [&](const QString &title, const QString &text) {
            auto *box = new QWidget;
            auto *layout = new QVBoxLayout(box);
            layout->setContentsMargins(16, 12, 16, 12);
            layout->setSpacing(6);
            layout->addWidget(new AgentText(title, heading));
            auto *json = new AgentText(text, body);
            json->setObjectName(u"agent-step-detail"_s);
            layout->addWidget(json);
            return box;
        };
        if (!task.requests.empty())
            rows.append(block(T(u"i18n.agent_requests"_s), indentedJson(Json(task.requests))));
        for (const Json &step : task.steps) {
            Json shown = Json::object();
            // A step without arguments shows them as null, while a missing result is left out: a
            // step that holds only a name becomes {"arguments": null}. The members are looked up
            // first because reading a missing one from a constant record is undefined.
            shown["arguments"] = step.is_object() && step.contains("arguments") ? step["arguments"]
                                                                                : Json();
            if (step.is_object() && step.contains("result"))
                shown["result"] = step["result"];
            const QString title = agentToolLabel(textOf(step, "name")) + u" · "_s
                                  + agentStepStatus(step, busy);
            rows.append(block(title, indentedJson(shown)));
        }
    }
    return new IosSection(rows);
}

QWidget *AgentTaskScreen::evidenceSection()
{
    QList<QWidget *> rows;
    for (const Json &source : m_state->task().sources) {
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(16, 12, 16, 12);
        layout->setSpacing(4);
        // Label "2" and title "Report" give "[2] Report". The brackets stay even when the label is
        // missing.
        const QString heading = u'[' + textOf(source, "label") + u"] "_s + textOf(source, "title");
        auto *link = new SourceLink(heading, textOf(source, "url"));
        link->setObjectName(u"agent-source"_s);
        layout->addWidget(link);
        layout->addWidget(new AgentText(textOf(source, "excerpt"), {13}));
        rows.append(box);
    }
    auto *section = new IosSection(rows);
    section->setHeader(u"i18n.agent_evidence"_s);
    return section;
}

} // namespace talvane
