/*
 * Builds and shows a modal alert: a title and a message above one or more buttons. showAppAlert
 * creates the IosAlert and waits on showAppModalPopup; pressing a button calls closeAppModalPopup
 * with that action's value. The alert paints only its rounded surface, while each AlertButton
 * paints its own highlight, hairlines and label over it. Both read the colours at each paint, so a
 * repaint picks up the current palette.
 */
#include "ui/app_alert.h"

#include "i18n/i18n.h"
#include "ui/app_modal_popup.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace talvane {

namespace {

constexpr int buttonHeight = 44;

// One button of the alert: the label in the accent (destructive: red), a
// hairline above it and, in a row, one between the two buttons.
class AlertButton final : public QAbstractButton
{
public:
    AlertButton(const AlertAction &action, bool leftLine, QWidget *parent)
        : QAbstractButton(parent), m_key(action.labelKey), m_destructive(action.destructive),
          m_leftLine(leftLine)
    {
        setText(T(m_key));
        setFixedHeight(buttonHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // Return and Enter choose the button that has the focus, as Space does.
    void keyPressEvent(QKeyEvent *event) override
    {
        // Enter on the keypad carries KeypadModifier, so that one is masked out; with Shift, Ctrl
        // or another modifier the key goes to the base class.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            event->accept();
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        if (isDown() || kitPainting::showsFocusRing(this)) {
            QColor highlight = colors.label();
            highlight.setAlphaF(0.08f);
            // The bottom buttons must not paint over the alert's rounded corners.
            const QWidget *alert = parentWidget();
            QPainterPath shape;
            // The clip is the alert's whole outline in this button's coordinates: for a button at
            // (0, 100) the outline starts at (0, -100). mapFrom needs the alert to be an ancestor,
            // which holds because the buttons are created as its children.
            shape.addRoundedRect(QRectF(mapFrom(alert, QPoint(0, 0)), QSizeF(alert->size())),
                                 IosAlert::cornerRadius, IosAlert::cornerRadius);
            // Save and restore confine the clip and antialiasing to the highlight, so the
            // hairlines and the label below are drawn without them.
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipPath(shape);
            painter.fillRect(rect(), highlight);
            painter.restore();
        }
        const qreal ratio = devicePixelRatioF();
        kitPainting::drawHorizontalHairline(painter, 0, width(), 0, colors.separator(), ratio);
        if (m_leftLine) {
            painter.setPen(QPen(colors.separator(), kitPainting::hairlineWidth(ratio)));
            const qreal x = kitPainting::snapToPixelCentre(0, ratio);
            painter.drawLine(QPointF(x, 0), QPointF(x, height()));
        }
        const IosTextStyle style{17, m_destructive ? QFont::Normal : QFont::DemiBold};
        painter.setFont(style.font(font()));
        painter.setPen(m_destructive ? colors.destructive() : colors.blue());
        // The width for eliding matches the inset of 8 on both sides: a button 135 wide leaves 119
        // for the label, and longer text ends in an ellipsis.
        painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(text(), Qt::ElideRight, width() - 16));
    }

    void changeEvent(QEvent *event) override
    {
        // The button stores the looked-up text, not just the key, so a change of language needs a
        // new lookup.
        if (event->type() == QEvent::LanguageChange)
            setText(T(m_key));
        QAbstractButton::changeEvent(event);
    }

private:
    QString m_key;
    bool m_destructive;
    bool m_leftLine;
};

} // namespace

AlertAction okAlertAction()
{
    return {QStringLiteral("i18n.ok"), true, false};
}

// Exactly two actions share a row; any other number is stacked in a column.
IosAlert::IosAlert(const QString &titleKey, const QString &messageKey, const QList<AlertAction> &actions,
                   QWidget *parent)
    : QWidget(parent), m_horizontal(actions.size() == 2)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(16, 19, 16, 18);
    texts->setSpacing(4);
    // An empty key adds no label at all, so the layout keeps no spacing for it.
    if (!titleKey.isEmpty()) {
        auto *title = new IosLabel(titleKey, {17, QFont::DemiBold, &IosColors::label}, this);
        title->setLines(IosLabel::Lines::wrap);
        title->setMaxLines(maxTitleLines);
        title->setAlignment(Qt::AlignHCenter);
        texts->addWidget(title);
    }
    if (!messageKey.isEmpty()) {
        auto *message = new IosLabel(messageKey, {13, QFont::Normal, &IosColors::label, 0, 1.3}, this);
        message->setLines(IosLabel::Lines::wrap);
        message->setMaxLines(maxMessageLines);
        message->setAlignment(Qt::AlignHCenter);
        texts->addWidget(message);
    }
    layout->addLayout(texts);
    QBoxLayout *buttons = m_horizontal ? static_cast<QBoxLayout *>(new QHBoxLayout)
                                       : static_cast<QBoxLayout *>(new QVBoxLayout);
    buttons->setSpacing(0);
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const AlertAction action = actions.at(i);
        // Only the second button of a row gets the vertical line; stacked buttons are parted by
        // their top hairlines alone.
        auto *button = new AlertButton(action, m_horizontal && i > 0, this);
        connect(button, &QAbstractButton::clicked, this,
                [this, value = action.value] { closeAppModalPopup(this, value); });
        buttons->addWidget(button);
        m_buttons.append(button);
    }
    layout->addLayout(buttons);
    setFixedWidth(alertWidth);
}

QSize IosAlert::sizeHint() const
{
    // The labels wrap, so the height depends on the width; the layout is asked for the height at
    // the one width the alert can have.
    return QSize(alertWidth, layout()->heightForWidth(alertWidth));
}

void IosAlert::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(IosColors::current().surface());
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

QCoro::Task<QVariant> showAppAlert(QWidget *context, QString titleKey, QString messageKey,
                                   QList<AlertAction> actions)
{
    // Without an action the alert would have no button to close it, so it gets the OK button.
    if (actions.isEmpty())
        actions.append(okAlertAction());
    auto *alert = new IosAlert(titleKey, messageKey, actions);
    co_return co_await showAppModalPopup(context, alert);
}

} // namespace talvane
