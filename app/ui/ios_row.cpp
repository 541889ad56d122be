/*
 * A list row that is a button holding a horizontal layout: leading box, gap, stretching texts,
 * optional trailing widget, gap and chevron. Optional parts are shown or hidden, and their gaps
 * are resized by hand because layout spacing is zero. The row becomes interactive through
 * setTapAction(): without an action it takes no focus and paints nothing itself. Mouse, Space and
 * Return all end in the clicked signal, which runs the action.
 */
#include "ui/ios_row.h"

#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace talvane {

namespace {

constexpr int minimumRowHeight = 58;

// The right-pointing chevron of navigation rows, 15 by 15, in the secondary colour.
class Chevron final : public QWidget
{
public:
    explicit Chevron(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(15, 15);
        // Presses on the chevron pass through to the row beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(IosColors::current().secondary(), 2.0);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        QPainterPath path;
        path.moveTo(5.0, 2.5);
        path.lineTo(10.5, 7.5);
        path.lineTo(5.0, 12.5);
        painter.drawPath(path);
    }
};

} // namespace

IosRow::IosRow(const QString &titleKey, QWidget *parent)
    : QAbstractButton(parent), m_layout(new QHBoxLayout(this)), m_leadingBox(new QWidget(this)),
      m_leadingGap(new QSpacerItem(0, 0)), m_texts(new QVBoxLayout), m_chevronGap(new QSpacerItem(0, 0)),
      m_title(new IosLabel(titleKey, {16, QFont::Normal, &IosColors::label}, this)),
      m_chevron(new Chevron(this))
{
    setMinimumHeight(minimumRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Stays out of the tab order until setTapAction() supplies an action.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(m_title->text());
    m_layout->setContentsMargins(14, 10, 14, 10);
    m_layout->setSpacing(0);

    m_leadingBox->setFixedSize(30, 30);
    auto *leadingLayout = new QHBoxLayout(m_leadingBox);
    leadingLayout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_leadingBox);
    // Hidden widgets take no room in a layout but spacers do, so both gaps start at 0 and grow
    // when their neighbour is shown.
    m_layout->addSpacerItem(m_leadingGap);
    m_leadingBox->hide();

    m_texts->setContentsMargins(0, 0, 0, 0);
    m_texts->setSpacing(3);
    m_texts->addWidget(m_title);
    m_layout->addLayout(m_texts, 1);

    m_layout->addSpacerItem(m_chevronGap);
    m_layout->addWidget(m_chevron);
    m_chevron->hide();

    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void IosRow::setTitle(const QString &key)
{
    m_title->setKey(key);
    setAccessibleName(m_title->text());
}

void IosRow::setSubtitle(const QString &key)
{
    // The second label is created at the first call and reused afterwards, so rows without a
    // subtitle stay one line high.
    if (!m_subtitle) {
        m_subtitle = new IosLabel(key, {13, QFont::Normal, &IosColors::secondary}, this);
        m_texts->addWidget(m_subtitle);
    }
    m_subtitle->setKey(key);
}

void IosRow::setLeading(QWidget *leading)
{
    QLayout *box = m_leadingBox->layout();
    // The row owns its leading widget: the previous one is deleted here along with its layout
    // item, which takeAt() hands to the caller. Null just empties and hides the box.
    while (QLayoutItem *item = box->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool shown = leading != nullptr;
    if (shown)
        box->addWidget(leading);
    m_leadingBox->setVisible(shown);
    m_leadingGap->changeSize(shown ? 11 : 0, 0);
    // A layout does not notice changeSize() on a spacer, so it has to be told to recompute.
    m_layout->invalidate();
}

void IosRow::setTrailing(QWidget *trailing)
{
    // Deleting the old widget also takes it out of the layout, so the index below is computed
    // without it.
    delete m_trailing;
    m_trailing = trailing;
    // The item before the chevron is its gap. With the chevron at index 4 the widget goes in at 3,
    // ahead of the gap, which keeps its distance to the chevron.
    if (trailing)
        m_layout->insertWidget(m_layout->indexOf(m_chevron) - 1, trailing);
}

void IosRow::setChevron(bool shown)
{
    m_chevron->setVisible(shown);
    m_chevronGap->changeSize(shown ? 8 : 0, 0);
    m_layout->invalidate();
}

bool IosRow::hasChevron() const
{
    // isHidden() reflects the explicit setting; isVisible() would also be false while the row's
    // window is not shown.
    return !m_chevron->isHidden();
}

void IosRow::setTapAction(std::function<void()> action)
{
    m_action = std::move(action);
    setFocusPolicy(m_action ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(m_action ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QSize IosRow::sizeHint() const
{
    // The layout determines the size, with the row's minimum as a floor: content needing 45 still
    // gets 58, content needing 70 gets 70.
    return m_layout->sizeHint().expandedTo(QSize(0, minimumRowHeight));
}

void IosRow::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter open the row, as Space does.
    if (m_action && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        // Going through click() emits the same signal as a mouse press and release, so the action
        // is run from one place.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void IosRow::paintEvent(QPaintEvent *)
{
    if (!m_action)
        return;
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    if (isDown()) {
        QColor pressed = colors.label();
        // A thin veil of the text colour darkens the row in light mode and lightens it in dark
        // mode.
        pressed.setAlphaF(0.08f);
        painter.fillRect(rect(), pressed);
    }
    if (kitPainting::showsFocusRing(this)) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colors.blue(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
}

} // namespace talvane
