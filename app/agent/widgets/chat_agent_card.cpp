/*
 * Shows an agent task as a card inside the chat. The parts are created once in the constructor;
 * setInputs and preference changes then go through rebuild, which fills them from m_inputs and
 * shows or hides them. Only the result actions and the file rows are created and deleted later, as
 * the task gains or loses an answer or files. Running, pausing and showing the steps are left to
 * the callbacks in the inputs, while files and the settings page are opened from here.
 */
#include "agent/widgets/chat_agent_card.h"

#include "agent/agent_presentation.h"
#include "agent/widgets/agent_file_action_button.h"
#include "agent/widgets/agent_link_button.h"
#include "agent/widgets/agent_pages.h"
#include "agent/widgets/agent_progress.h"
#include "agent/widgets/agent_result_actions.h"
#include "agent/widgets/agent_task_actions.h"
#include "agent/widgets/agent_text_block.h"
#include "agent/widgets/open_agent_artifact.h"
#include "core/app_preferences.h"
#include "core/attachment_store.h"
#include "i18n/i18n.h"
#include "ui/app_alert.h"
#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

constexpr qreal cornerRadius = 14;

/// The four-pointed sparkle of the agent, in the accent colour.
class Sparkle final : public QWidget
{
public:
    Sparkle() { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(IosColors::current().blue());
        // Each side curves from tip to tip through a control point close to the centre, which
        // pulls the sides inward. With radius 7 that point lies 1.54 from the centre on both axes.
        auto star = [&](QPointF centre, qreal radius) {
            const qreal waist = radius * 0.22;
            QPainterPath path;
            path.moveTo(centre + QPointF(0, -radius));
            path.quadTo(centre + QPointF(waist, -waist), centre + QPointF(radius, 0));
            path.quadTo(centre + QPointF(waist, waist), centre + QPointF(0, radius));
            path.quadTo(centre + QPointF(-waist, waist), centre + QPointF(-radius, 0));
            path.quadTo(centre + QPointF(-waist, -waist), centre + QPointF(0, -radius));
            painter.drawPath(path);
        };
        star(QPointF(8, 10), 7);
        star(QPointF(14.5, 3.5), 3.2);
    }
};

} // namespace

ChatAgentCard::ChatAgentCard(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 12);
    layout->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new Sparkle, 0, Qt::AlignVCenter);
    m_status = new AgentTextBlock(14, &IosColors::label, 1);
    m_status->setWeight(QFont::DemiBold);
    m_status->setLineHeight(1.3);
    header->addWidget(m_status, 1, Qt::AlignVCenter);
    m_steps = new AgentLinkButton(u"agent-steps"_s, 13);
    // The callback is read from m_inputs at the click, not captured here, so a later setInputs
    // needs no new connection.
    connect(m_steps, &QPushButton::clicked, this, [this] {
        if (m_inputs.onSteps)
            m_inputs.onSteps();
    });
    header->addWidget(m_steps, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    m_progress = new AgentProgress;
    layout->addWidget(m_progress);
    m_refine = new AgentTextBlock(13, &IosColors::secondary, 3);
    layout->addWidget(m_refine);
    m_error = new AgentTextBlock(13, &IosColors::destructive, 0);
    layout->addWidget(m_error);

    m_pause = new AgentLinkButton(u"agent-pause"_s, 14, true);
    connect(m_pause, &QPushButton::clicked, this, [this] {
        if (m_inputs.onPause)
            m_inputs.onPause();
    });
    auto *pauseRow = new QHBoxLayout;
    pauseRow->addWidget(m_pause);
    pauseRow->addStretch();
    layout->addLayout(pauseRow);

    m_actions = new AgentTaskActions;
    layout->addWidget(m_actions);

    m_files = new QWidget;
    auto *files = new QVBoxLayout(m_files);
    files->setContentsMargins(0, 0, 0, 0);
    files->setSpacing(2);
    layout->addWidget(m_files);

    connect(&AppPreferences::instance(), &AppPreferences::changed, this, [this] {
        update();
        // Texts are looked up again and colours repainted, with the inputs left as they are.
        rebuild();
    });
    // The owner measures the card before it is first shown: every part that
    // rebuild does not show or hide itself counts from the start.
    for (QWidget *part : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        part->show();
}

void ChatAgentCard::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    if (m_inputs.task.userMessageId)
        setObjectName(u"chat-agent-"_s + QString::number(*m_inputs.task.userMessageId));
    m_progress->setObjectName(u"progress-"_s + m_inputs.task.id);
    rebuild();
}

void ChatAgentCard::setElapsed(qint64 milliseconds)
{
    m_progress->setElapsed(milliseconds);
}

QString ChatAgentCard::statusText() const
{
    return m_inputs.running ? T(u"i18n.agent_running"_s) : agentStatus(m_inputs.task);
}

QString ChatAgentCard::refineText() const
{
    // isHidden asks for the part's own flag, so the text is also given while the card itself is
    // not on screen.
    return m_refine->isHidden() ? QString() : m_refine->text();
}

QString ChatAgentCard::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

// Can be called any number of times with the same inputs. Each optional part gets its text and its
// visibility together, so nothing from an earlier task stays on show.
void ChatAgentCard::rebuild()
{
    const AgentTask &task = m_inputs.task;
    const bool running = m_inputs.running;
    m_status->setText(T(u"i18n.agent_title"_s) + u" · "_s + statusText());
    m_steps->setText(T(u"i18n.agent_steps"_s));
    m_progress->setTask(task, running, m_inputs.timed);
    // Has to follow setTask, as whether the bar is blank depends on the task it was just given.
    m_progress->setVisible(!m_progress->blank());

    m_refine->setText(task.instructions.isEmpty()
                          ? QString()
                          : T(u"i18n.agent_refine"_s) + u": "_s + task.instructions.constLast());
    m_refine->setVisible(!task.instructions.isEmpty());
    m_error->setText(task.error.value_or(QString()));
    m_error->setVisible(task.error.has_value());

    m_pause->setText(T(u"i18n.agent_pause"_s));
    m_pause->setVisible(running);
    m_actions->setVisible(!running && task.status != u"completed");
    // During a run the hidden action bar keeps its former task and callbacks; it gets the current
    // ones once the run is over.
    if (!running) {
        AgentTaskActions::Callbacks callbacks;
        callbacks.onResume = m_inputs.onResume;
        callbacks.onChat = m_inputs.onChat;
        callbacks.onSettings = [this] { return AgentPages::openSettings(this); };
        m_actions->setTask(task, std::move(callbacks), m_inputs.retry);
    }

    // A completed task with an empty answer gets no result actions, as there would be nothing to
    // act on.
    const bool answered = !running && task.status == u"completed" && !task.answer.isEmpty();
    // Result actions at work survive only as long as the task still counts as answered; a new run
    // removes them even while busy.
    if (!answered || (m_result && m_result->busy() == false)) {
        // Rebuilt from the current task unless an export or a note is running.
        delete m_result;
        m_result = nullptr;
    }
    if (answered && !m_result) {
        m_result = new AgentResultActions(task);
        // Inserted at the position of the file list, which moves down by one, so the actions sit
        // between the action bar and the files.
        static_cast<QVBoxLayout *>(layout())->insertWidget(layout()->indexOf(m_files), m_result);
        m_result->show();
    }
    rebuildFiles();
    // Comes last, after every part has its final text and visibility; sizes cached earlier would
    // give the owner an outdated height.
    agentRelayout(this);
}

void ChatAgentCard::rebuildFiles()
{
    const AgentTask::Records &artifacts = m_inputs.task.artifacts;
    m_files->setVisible(!artifacts.empty());
    // Unchanged files keep their rows, which spares rebuilding them at each progress update of a
    // run. The visibility is set before this return, so it is right in both cases.
    if (artifacts == m_shownFiles)
        return;
    m_shownFiles = artifacts;
    // Deletes the rows at once; the layout is no widget and stays for the new ones. m_fileNames
    // points to labels inside these rows and has to be cleared in the same step.
    qDeleteAll(m_files->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    m_fileNames.clear();
    QPointer<ChatAgentCard> self(this);
    for (const Json &artifact : artifacts) {
        const auto name = artifact.find("name");
        auto *row = new QWidget(m_files);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *label = new AgentTextBlock(14, &IosColors::blue, 2);
        label->setText(name != artifact.end() && name->is_string()
                           ? QString::fromStdString(name->get<std::string>())
                           : QString());
        // The name previews the file and the button beside it reveals it. Both hold a copy of the
        // record, so they do not depend on m_inputs staying as it is.
        label->setAction([self, artifact] {
            if (self)
                self->openFile(artifact, false);
        });
        line->addWidget(label, 1, Qt::AlignVCenter);
        line->addWidget(new AgentFileActionButton([self, artifact] {
                            if (self)
                                self->openFile(artifact, true);
                        }),
                        0, Qt::AlignVCenter);
        m_files->layout()->addWidget(row);
        // Counted by the owner's measure also while the card is covered by a page.
        for (QWidget *part : row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            part->show();
        row->show();
        m_fileNames << label;
    }
}

QCoro::Task<> ChatAgentCard::openFile(Json artifact, bool reveal)
{
    // The card may be deleted, or given another task, while the file is opening: hence the guarded
    // pointer and the copy of the task.
    QPointer<ChatAgentCard> self(this);
    const AgentTask task = m_inputs.task;
    QString key;
    try {
        co_await openAgentArtifact(this, task, std::move(artifact), reveal);
    } catch (const AttachmentException &failure) {
        // The handlers only note which text to show, since C++ allows no co_await inside a handler
        // and the alert is awaited. Other failures get a general text, and their details go to the
        // log.
        key = failure.key();
    } catch (const std::exception &failure) {
        qWarning("Agent result file not opened: %s", failure.what());
        key = u"i18n.attachment_unavailable"_s;
    }
    // `self` is tested first because isVisible needs a living card. A card that is no longer on
    // screen raises no alert, so a late failure does not interrupt whatever is shown instead.
    if (!self || key.isEmpty() || !isVisible())
        co_return;
    const QList<AlertAction> actions{okAlertAction()};
    co_await showAppAlert(this, QString(), key, actions);
}

void ChatAgentCard::paintEvent(QPaintEvent *)
{
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal line = kitPainting::hairlineWidth(devicePixelRatioF());
    const QRectF box = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    painter.setPen(QPen(colors.separator(), line));
    painter.setBrush(colors.surface());
    painter.drawRoundedRect(box, cornerRadius, cornerRadius);
}

} // namespace talvane
