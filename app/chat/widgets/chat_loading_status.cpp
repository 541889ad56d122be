/*
 * Shows a turning arc beside a text made of a label and an elapsed time. The owner supplies both
 * through setLabel() and setElapsed(), and a real change of either rebuilds the text in refresh().
 * A timer runs only between showEvent() and hideEvent() and does nothing but turn the arc: it does
 * not advance the time.
 */
#include "chat/widgets/chat_loading_status.h"

#include "chat/loading_duration.h"
#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimerEvent>

namespace talvane {

namespace {

/// A 12-pixel arc that turns by one step per frame of its owner.
class Spinner final : public QWidget
{
public:
    Spinner() { setFixedSize(12, 12); }
    void step()
    {
        // The angle wraps from 330 to 0, so twelve steps make a turn, which takes about a second
        // at 80 milliseconds a step.
        m_angle = (m_angle + 30) % 360;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(IosColors::current().secondary(), 1.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles counterclockwise, so the minus sign makes a growing m_angle turn the
        // arc clockwise. The inset of one pixel keeps the round pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), -m_angle * 16, 270 * 16);
    }

private:
    int m_angle = 0;
};

} // namespace

ChatLoadingStatus::ChatLoadingStatus(QWidget *parent)
    : QWidget(parent), m_key(QStringLiteral("i18n.loading"))
{
    setObjectName(QStringLiteral("chat-loading-status"));
    m_spinner = new Spinner;
    m_text = new IosLabel(QString(), {12, QFont::Normal, &IosColors::secondary});
    QFont tabular = m_text->font();
    tabular.setStyleHint(QFont::Monospace, QFont::PreferMatch);
    m_text->setFont(tabular);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_spinner);
    layout->addWidget(m_text, 1);
    refresh();
}

void ChatLoadingStatus::setLabel(const QString &key)
{
    if (key == m_key)
        return;
    m_key = key;
    refresh();
}

void ChatLoadingStatus::setElapsed(qint64 milliseconds)
{
    if (milliseconds == m_elapsed)
        return;
    m_elapsed = milliseconds;
    refresh();
}

QString ChatLoadingStatus::text() const
{
    return m_text->text();
}

void ChatLoadingStatus::refresh()
{
    m_text->setKey(T(m_key) + QStringLiteral(" · ") + formatLoadingDuration(m_elapsed));
}

void ChatLoadingStatus::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Zero stands for no timer; the test keeps a repeated show event from starting a second one.
    if (!m_timer)
        m_timer = startTimer(80);
}

void ChatLoadingStatus::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

void ChatLoadingStatus::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer)
        static_cast<Spinner *>(m_spinner)->step();
}

} // namespace talvane
