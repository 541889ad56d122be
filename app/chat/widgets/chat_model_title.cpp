/*
 * Implements a button whose look and behaviour follow from the last `setTitle` call: with an
 * action it is enabled and shows a chevron and possibly a badge, without one it is plain disabled
 * text. Badges come from a factory shared by all titles, which has to be set before the `setTitle`
 * call that should show one. Label, badge and chevron paint themselves, so the button adds only
 * the pressed fill and focus ring.
 */
#include "chat/widgets/chat_model_title.h"

#include "chat/widgets/chat_icons.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QHBoxLayout>
#include <QPainter>

namespace talvane {

namespace {

// A function-local static is constructed on first use, so it does not depend on the initialization
// order of other globals.
ChatModelTitle::BadgeFactory &badgeFactory()
{
    static ChatModelTitle::BadgeFactory factory;
    return factory;
}

/// The small chevron after the title, in the secondary colour.
class Chevron final : public QWidget
{
public:
    Chevron() { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QPixmap pixmap = kitPainting::tintedIcon(chatIcon(ChatIcon::chevronDown), size(),
                                                       devicePixelRatioF(),
                                                       IosColors::current().secondary());
        painter.drawPixmap(rect(), pixmap);
    }
};

} // namespace

void ChatModelTitle::setBadgeFactory(BadgeFactory factory)
{
    badgeFactory() = std::move(factory);
}

ChatModelTitle::ChatModelTitle(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("chat-model-title"));
    m_label = new IosLabel(QString(), {17, QFont::DemiBold});
    // A long service name gives way to the model after it.
    m_label->setElideMode(Qt::ElideMiddle);
    m_chevron = new Chevron;
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(4, 0, 4, 0);
    m_layout->setSpacing(6);
    m_layout->addWidget(m_label, 1);
    m_layout->addWidget(m_chevron);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The action is read at the click, so `setTitle` can replace it without reconnecting.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

void ChatModelTitle::setTitle(const QString &title, std::optional<QString> providerName,
                              std::optional<QString> presetId, std::function<void()> onTap)
{
    m_label->setKey(title);
    m_onTap = std::move(onTap);
    const bool tappable = bool(m_onTap);
    setEnabled(tappable);
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_chevron->setVisible(tappable);
    // A provider "A" without a preset gives "A" plus a newline, so the key is empty only when no
    // badge is wanted.
    const QString badgeKey = tappable && providerName
                                 ? *providerName + u'\n' + presetId.value_or(QString())
                                 : QString();
    // The second condition retries an unchanged key whose badge is missing, as when the factory
    // was set later.
    if (badgeKey != m_badgeKey || (!badgeKey.isEmpty() && !m_badge)) {
        delete m_badge;
        m_badge = nullptr;
        m_badgeKey = badgeKey;
        if (!badgeKey.isEmpty() && badgeFactory()) {
            m_badge = badgeFactory()(*providerName, presetId.value_or(QString()), 23);
            m_layout->insertWidget(0, m_badge);
        }
    }
    updateGeometry();
}

QString ChatModelTitle::title() const
{
    return m_label->text();
}

bool ChatModelTitle::hasChevron() const
{
    // isHidden reports the chevron's own setting, even while the window is not shown.
    return !m_chevron->isHidden();
}

// Caps the width at 62% of the window: in one 500 wide, content of 380 gets 310. Content of 20 is
// raised to 44.
QSize ChatModelTitle::sizeHint() const
{
    const QSize content = m_layout->sizeHint();
    int limit = content.width();
    if (window())
        limit = std::min(limit, int(window()->width() * 0.62));
    return QSize(std::max(44, limit), 44);
}

void ChatModelTitle::paintEvent(QPaintEvent *)
{
    const bool ring = kitPainting::showsFocusRing(this);
    if (!isDown() && !ring)
        return;
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(ring ? QPen(colors.blue(), 2) : Qt::NoPen);
    painter.setBrush(isDown() ? QBrush(colors.quaternaryFill()) : Qt::NoBrush);
    // The inset of 1 keeps the 2-wide ring inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

} // namespace talvane
