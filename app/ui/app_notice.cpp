/*
 * Floats a short text over the application view and removes it when a single-shot timer runs out.
 * The constructor does the whole setup: it retires older notices, collects the marked controls,
 * starts watching them and the host, then places and shows itself. From then on the event filter
 * recomputes the position whenever the host or a watched control changes.
 */
#include "ui/app_notice.h"

#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/modal_overlay.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace talvane {

namespace {

// Set by keepClear and read once in the constructor, so a control marked later affects the next
// notice, not one already shown.
const char *const keepClearProperty = "talvaneNoticeKeepsClear";

// The notice's text is the page colour on a capsule of the text colour.
QColor noticeBackground()
{
    QColor color = IosColors::current().label();
    color.setAlphaF(0.92f);
    return color;
}

} // namespace

AppNotice::AppNotice(QWidget *context, const QString &key)
    : QWidget(ModalOverlay::layerHost(context)),
      m_label(new IosLabel(key, {14, QFont::Medium, &IosColors::background}, this)),
      m_timer(new QTimer(this))
{
    // This notice is already a child of the host here, so it has to be left out of the search
    // result.
    for (AppNotice *older : parentWidget()->findChildren<AppNotice *>(Qt::FindDirectChildrenOnly)) {
        if (older != this)
            older->deleteLater();
    }
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    m_label->setLines(IosLabel::Lines::wrap);
    m_label->setAlignment(Qt::AlignHCenter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 10, 18, 10);
    layout->addWidget(m_label);
    parentWidget()->installEventFilter(this);
    for (QWidget *control : parentWidget()->findChildren<QWidget *>()) {
        if (control->property(keepClearProperty).toBool()) {
            m_keptClear.append(control);
            control->installEventFilter(this);
        }
    }
    m_timer->setSingleShot(true);
    m_timer->setInterval(durationMs);
    connect(m_timer, &QTimer::timeout, this, &QObject::deleteLater);
    // Placed before it is shown, so that it does not appear first at a default position.
    place();
    raise();
    show();
    m_timer->start();
}

void AppNotice::keepClear(QWidget *control)
{
    control->setProperty(keepClearProperty, true);
}

QString AppNotice::text() const
{
    return m_label->text();
}

void AppNotice::place()
{
    const QWidget *host = parentWidget();
    const int available = std::max(0, host->width() - 48);
    // Leaves 24 free on each side. The 36 and 20 below are the layout's margins (18 and 10, twice)
    // and must change with them. In a host 400 wide, 352 are available and the text gets at most
    // 316.
    const int textWidth = std::min(m_label->sizeHint().width(), std::min(maxWidth, available) - 36);
    const int width = std::max(0, textWidth) + 36;
    const int height = m_label->heightForWidth(std::max(0, textWidth)) + 20;
    const int left = (host->width() - width) / 2;
    int bottom = host->height() - bottomMargin;
    for (const QPointer<QWidget> &control : std::as_const(m_keptClear)) {
        // A control may have been deleted since it was collected. Visibility is asked relative to
        // the host, so the answer holds even while the host itself is hidden.
        if (!control || !control->isVisibleTo(host))
            continue;
        const QRect area(control->mapTo(host, QPoint(0, 0)), control->size());
        // The tested area reaches 12 below the notice, so a control that is merely too close also
        // pushes it up. With a host 600 high and a notice of 40, bottom starts at 568; a control
        // with its top at 540 moves it to 528.
        if (area.intersects(QRect(left, bottom - height, width, height + keepClearGap)))
            bottom = area.top() - keepClearGap;
    }
    setGeometry(left, std::max(0, bottom - height), width, height);
}

void AppNotice::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(noticeBackground());
    // A low notice gets fully round ends; from a height of 40 on, the radius stays at 20.
    const qreal radius = std::min<qreal>(height() / 2.0, 20);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

bool AppNotice::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Positions are relative to the host, so its own moves don't matter, while a control can also
    // move, appear or vanish.
    if (watched == parentWidget() ? type == QEvent::Resize
                                  : type == QEvent::Resize || type == QEvent::Move
                                        || type == QEvent::Show || type == QEvent::Hide)
        place();
    return QWidget::eventFilter(watched, event);
}

AppNotice *showAppNotice(QWidget *context, const QString &key)
{
    return new AppNotice(context, key);
}

} // namespace talvane
