/*
 * Turns an agent task into rows and draws them, each with a spinner or a small circular mark.
 * setTask stores the task and its flags and calls rebuild, which asks linesFor for the line data,
 * replaces the row widgets and then settles whether the toggle and the time line show. The toggle
 * flips the expanded flag and runs the same rebuild on the stored task. A row measures and paints
 * its text with the same fonts, line steps and limits, and these have to stay in agreement.
 */
#include "agent/widgets/agent_progress.h"

#include "agent/agent_presentation.h"
#include "agent/agent_tools.h"
#include "agent/widgets/agent_link_button.h"
#include "agent/widgets/agent_text_block.h"
#include "core/loading_duration.h"
#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

using Icon = AgentProgressLine::Icon;

constexpr int markExtent = 18;
constexpr int iconExtent = 15;
constexpr int textIndent = markExtent + 8;

// A missing member, a value that is not a string and a non-object all give an empty string, so
// callers can compare the result without checking the JSON first.
QString textMember(const Json &object, const char *name)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(name);
    return found != object.end() && found->is_string()
               ? QString::fromStdString(found->get<std::string>())
               : QString();
}

// A running step maps to the stopped mark because linesFor makes it active while the run goes on,
// and active rows draw a spinner instead. The mark therefore appears only once the run is no
// longer active. An unknown or empty status falls through to the open circle.
Icon iconFor(const QString &status)
{
    if (status == u"completed")
        return Icon::completed;
    if (status == u"failed")
        return Icon::failed;
    if (status == u"running")
        return Icon::stopped;
    if (status == u"skipped")
        return Icon::skipped;
    return Icon::open;
}

/// A circle icon `extent` across centred in `box`: filled with a white mark
/// for a completed or failed step, outlined otherwise.
void paintIcon(QPainter &painter, const QRectF &box, Icon icon, const QColor &color, const QColor &paper)
{
    const qreal extent = iconExtent;
    const QRectF circle(box.center().x() - extent / 2, box.center().y() - extent / 2, extent, extent);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool filled = icon == Icon::completed || icon == Icon::failed;
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(circle);
    } else {
        painter.setPen(QPen(color, 1.4));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on the path, so the circle shrinks by half of its 1.4 width to keep
        // the outline within the icon's extent.
        painter.drawEllipse(circle.adjusted(0.7, 0.7, -0.7, -0.7));
    }
    const QPointF c = circle.center();
    // Marks are laid out on a 15-unit grid; at the present extent u is 1, and another iconExtent
    // scales them with the circle.
    const qreal u = extent / 15.0;
    painter.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::completed: {
        painter.setPen(QPen(paper, 1.8 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(c + QPointF(-3.6 * u, 0.2 * u));
        tick.lineTo(c + QPointF(-1.0 * u, 2.8 * u));
        tick.lineTo(c + QPointF(3.8 * u, -2.6 * u));
        painter.drawPath(tick);
        break;
    }
    case Icon::failed:
        painter.setPen(QPen(paper, 1.8 * u, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(c + QPointF(0, -3.8 * u), c + QPointF(0, 0.9 * u));
        // With the round cap this point becomes a dot as wide as the pen, the lower part of the
        // exclamation mark.
        painter.drawPoint(c + QPointF(0, 3.6 * u));
        break;
    case Icon::stopped:
        painter.setPen(QPen(color, 1.6 * u, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(c + QPointF(-1.8 * u, -2.8 * u), c + QPointF(-1.8 * u, 2.8 * u));
        painter.drawLine(c + QPointF(1.8 * u, -2.8 * u), c + QPointF(1.8 * u, 2.8 * u));
        break;
    case Icon::skipped:
        painter.setPen(QPen(color, 1.6 * u, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(c + QPointF(-3.4 * u, 0), c + QPointF(3.4 * u, 0));
        break;
    case Icon::open:
        break;
    }
}

/// One painted line of the list: an 18 by 18 mark (spinner or icon), then
/// the title and the optional detail (two lines at most).
class ProgressRow final : public QWidget
{
public:
    explicit ProgressRow(AgentProgressLine line, QWidget *parent = nullptr)
        : QWidget(parent), m_line(std::move(line))
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Without this flag the parent layout would not ask heightForWidth, and wrapped text would
        // not get the height it needs.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setAccessibleName(m_line.title);
        if (m_line.active) {
            m_spin.setInterval(80);
            // Only the mark's rectangle is repainted on a tick, which spares the text from being
            // drawn again for each animation step.
            connect(&m_spin, &QTimer::timeout, this, [this] { update(markRect().toAlignedRect()); });
            m_clock.start();
            m_spin.start();
        }
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Must add up the same parts that paintEvent draws, or text is cut off. With steps of 18 and
    // 17, a one-line title gives 12 + 18 = 30, and a one-line detail makes it 12 + 18 + 3 + 17 =
    // 50. The mark's extent is the lower bound for the text part.
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const int textWidth = width - textIndent;
        int text = int(agentTextLines(m_line.title, titleFont(), textWidth).size()) * titleStep();
        if (m_line.detail)
            text += 3
                    + int(agentTextLines(*m_line.detail, detailFont(), textWidth, 2).size())
                          * detailStep();
        return AgentProgress::lineGap + std::max(markExtent, text);
    }
    [[nodiscard]] QSize sizeHint() const override { return {320, heightForWidth(320)}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {textIndent, heightForWidth(240)}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        const QColor tone = m_line.failed ? colors.destructive() : colors.secondary();
        if (m_line.active) {
            painter.setRenderHint(QPainter::Antialiasing);
            // Taken from the clock and not from a tick count, so delayed ticks skip phases instead
            // of slowing the spinner. The 80 matches the timer interval: at 1040 ms, 1040 / 80 is
            // 13, which gives phase 1 of 12.
            const int phase = int(m_clock.elapsed() / 80 % 12);
            kitPainting::paintActivityIndicator(painter, markRect().center(), 14, phase,
                                                colors.secondary());
        } else {
            paintIcon(painter, markRect(), m_line.icon, tone, colors.surface());
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
        const int textWidth = width() - textIndent;
        int y = AgentProgress::lineGap;
        // Draws the lines downwards and advances the shared y, so the detail continues below
        // wherever the title ended.
        auto paintLines = [&](const QStringList &lines, const QFont &font, int step,
                              const QColor &color) {
            painter.setFont(font);
            painter.setPen(color);
            const QFontMetrics metrics(font);
            for (const QString &text : lines) {
                // drawText takes the baseline, so the font's height is centred in the step and the
                // ascent added. A step of 18 with height 16 and ascent 13 puts the baseline at y +
                // 14.
                painter.drawText(textIndent, y + (step - metrics.height()) / 2 + metrics.ascent(), text);
                y += step;
            }
        };
        paintLines(agentTextLines(m_line.title, titleFont(), textWidth), titleFont(), titleStep(),
                   m_line.failed ? colors.destructive() : colors.label());
        if (m_line.detail) {
            y += 3;
            paintLines(agentTextLines(*m_line.detail, detailFont(), textWidth, 2), detailFont(),
                       detailStep(), colors.secondary());
        }
    }

private:
    // A title step of 18 equals the mark's extent and leaves the top at 12; a taller step of 22
    // moves it down to 14.
    [[nodiscard]] QRectF markRect() const
    {
        // The mark sits level with the title's first line.
        const int top = AgentProgress::lineGap + (titleStep() - markExtent) / 2;
        return {0, qreal(top), markExtent, markExtent};
    }
    [[nodiscard]] QFont titleFont() const
    {
        QFont font = this->font();
        font.setPixelSize(13);
        return font;
    }
    [[nodiscard]] QFont detailFont() const
    {
        QFont font = this->font();
        font.setPixelSize(12);
        return font;
    }
    [[nodiscard]] int titleStep() const
    {
        // 13 * 1.4 rounds to 18; a font whose own height is larger wins, so neighbouring lines do
        // not overlap.
        return std::max(qRound(13 * 1.4), QFontMetrics(titleFont()).height());
    }
    [[nodiscard]] int detailStep() const
    {
        return std::max(qRound(12 * 1.4), QFontMetrics(detailFont()).height());
    }

    AgentProgressLine m_line;
    QTimer m_spin;
    QElapsedTimer m_clock;
};

} // namespace

AgentProgress::AgentProgress(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    layout->addLayout(m_rows);
    m_toggle = new AgentLinkButton(u"agent-progress-toggle"_s, 13);
    // The toggle sits outside m_rows, so the rebuild it starts does not delete the button whose
    // signal is being handled.
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        m_expanded = !m_expanded;
        rebuild();
    });
    auto *toggleRow = new QHBoxLayout;
    toggleRow->setContentsMargins(0, 6, 0, 0);
    toggleRow->addWidget(m_toggle);
    toggleRow->addStretch();
    layout->addLayout(toggleRow);
    m_time = new AgentTextBlock(12, &IosColors::secondary, 1);
    auto *timeRow = new QVBoxLayout;
    timeRow->setContentsMargins(0, 6, 0, 0);
    timeRow->addWidget(m_time);
    layout->addLayout(timeRow);
    // Both start hidden, so blank() is true until a task brings something to show.
    m_toggle->hide();
    m_time->hide();
}

// An expanded view lists the steps in full, pending ones included. A folded live task lists only
// its latest started steps, and a folded completed one lists none. A task that ended without
// completing still counts as live here, so its last steps stay in sight.
QList<AgentProgressLine> AgentProgress::linesFor(const AgentTask &task, bool active, bool expanded)
{
    const bool live = active || task.status != u"completed";
    std::vector<const Json *> listed;
    if (expanded) {
        for (const Json &step : task.steps)
            listed.push_back(&step);
    } else if (live) {
        for (const Json &step : task.steps) {
            if (textMember(step, "status") != u"pending")
                listed.push_back(&step);
        }
        // Keeps the tail: of five started steps the first two are dropped and the order of the
        // rest is unchanged.
        if (listed.size() > 3)
            listed.erase(listed.begin(), listed.end() - 3);
    }
    const Json *last = task.requests.empty() ? nullptr : &task.requests.back();
    // True while the latest request is running with no pending work and no final answer ready.
    const bool waiting = active && last && textMember(*last, "status") == u"running"
                         && task.pending.empty() && !task.finalReady;
    const bool anyRunning = std::any_of(task.steps.cbegin(), task.steps.cend(), [](const Json &step) {
        return textMember(step, "status") == u"running";
    });
    // The activity line is left out of an active task only when work is pending, the final answer
    // is not ready and a step is running, since that step's own spinner already shows the
    // progress.
    const bool showActivity = active && (task.pending.empty() || task.finalReady || !anyRunning);

    QList<AgentProgressLine> lines;
    for (const Json *step : listed) {
        const QString status = textMember(*step, "status");
        AgentProgressLine line;
        line.active = active && status == u"running";
        line.failed = status == u"failed";
        line.icon = iconFor(status);
        line.title = agentToolLabel(textMember(*step, "name")) + u" · "_s
                     + agentStepStatus(*step, active);
        line.detail = agentStepDetail(*step);
        lines << line;
    }
    if (showActivity) {
        AgentProgressLine line;
        line.active = true;
        line.title = agentActivity(task);
        if (waiting) {
            // waiting guarantees that last is set and is an object, because textMember found a
            // status in it. Without a usable round number the plain activity title stays.
            const auto round = last->find("round");
            if (round != last->end()) {
                if (const std::optional<qint64> number = jsonInt64(*round))
                    line.title = F(u"i18n.agent_round_activity"_s, {qlonglong(*number), line.title});
            }
            if (task.steps.empty())
                line.detail = T(u"i18n.agent_waiting_steps"_s);
        }
        lines << line;
    }
    return lines;
}

void AgentProgress::setTask(const AgentTask &task, bool active, bool timed)
{
    // A copy is kept because the toggle can rebuild long after the caller's task is gone.
    m_task = task;
    m_active = active;
    m_timed = timed;
    rebuild();
}

bool AgentProgress::blank() const
{
    // isHidden looks at each widget's own flag, so the answer also holds while a parent is not on
    // screen; isVisible would report false there.
    return m_lines.isEmpty() && m_toggle->isHidden() && m_time->isHidden();
}

void AgentProgress::setElapsed(qint64 milliseconds)
{
    m_time->setText(F(u"i18n.agent_elapsed"_s, {formatLoadingDuration(milliseconds)}));
}

void AgentProgress::rebuild()
{
    m_lines = linesFor(m_task, m_active, m_expanded);
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // Deleted at once, so the old rows are gone before the new ones are added.
        delete item->widget();
        delete item;
    }
    for (const AgentProgressLine &line : std::as_const(m_lines)) {
        auto *row = new ProgressRow(line, this);
        m_rows->addWidget(row);
        // Counted by the layout at once, also while the view is not on screen.
        row->show();
    }
    const bool live = m_active || m_task.status != u"completed";
    const qsizetype count = qsizetype(m_task.steps.size());
    // A completed task with two steps gets a toggle, while a live one needs at least four. An
    // expanded list keeps it in either case so that it can be folded again, and a task without
    // steps has none.
    const bool toggled = count > 0 && (!live || count > 3 || m_expanded);
    m_toggle->setText(m_expanded ? T(u"i18n.agent_progress_collapse"_s)
                                 : F(u"i18n.agent_progress_expand"_s, {qlonglong(count)}));
    m_toggle->setVisible(toggled);
    const bool timed = m_active && m_timed;
    // Fills the line until the first report arrives; a later rebuild keeps the time already shown.
    if (timed && m_time->text().isEmpty())
        setElapsed(0);
    m_time->setVisible(timed);
    agentRelayout(this);
}

} // namespace talvane
