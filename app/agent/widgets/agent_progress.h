#pragma once

#include "agent/agent_task.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;
class QVBoxLayout;

namespace talvane {

class AgentTextBlock;

/// One line of the progress list: a tool step, or what the run does now.
struct AgentProgressLine
{
    enum class Icon { completed, failed, stopped, skipped, open };

    /// A spinning indicator stands in place of the icon.
    bool active = false;
    /// Icon and title in the destructive colour.
    bool failed = false;
    Icon icon = Icon::open;
    QString title;
    std::optional<QString> detail;
};

/// The compact step list of an agent task on its chat card: while the task is
/// live the last three steps that have started, one line for what the run is
/// doing now and the elapsed time of the request; a finished task folds its
/// steps behind a toggle that names their number. The toggle flips `expanded`,
/// which is the view's only state: the owner keeps one view per task id.
/// GUI thread only.
class AgentProgress final : public QWidget
{
    Q_OBJECT

public:
    /// Space above every line.
    static constexpr int lineGap = 12;

    explicit AgentProgress(QWidget *parent = nullptr);

    /// Rebuilds the list for `task`; `active` while this very task is being
    /// run; `timed` when the owner reports the request's elapsed time.
    void setTask(const AgentTask &task, bool active, bool timed);
    /// The request's elapsed milliseconds: changes only the time line.
    void setElapsed(qint64 milliseconds);

    [[nodiscard]] bool expanded() const { return m_expanded; }
    /// Nothing to show: no line, no toggle and no time line.
    [[nodiscard]] bool blank() const;
    /// The lines shown, in order.
    [[nodiscard]] const QList<AgentProgressLine> &lines() const { return m_lines; }
    /// The expand/collapse toggle ("agent-progress-toggle").
    [[nodiscard]] QPushButton *toggle() const { return m_toggle; }
    /// The elapsed-time line; hidden while there is none.
    [[nodiscard]] AgentTextBlock *timeLine() const { return m_time; }

    /// The lines for `task`, following the view's rules.
    [[nodiscard]] static QList<AgentProgressLine> linesFor(const AgentTask &task, bool active,
                                                           bool expanded);

private:
    void rebuild();

    AgentTask m_task;
    bool m_active = false;
    bool m_timed = false;
    bool m_expanded = false;
    QList<AgentProgressLine> m_lines;
    QVBoxLayout *m_rows;
    QPushButton *m_toggle;
    AgentTextBlock *m_time;
};

} // namespace talvane
