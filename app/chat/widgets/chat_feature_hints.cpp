/*
 * Keeps four hint chips, built once and hidden, and shows those whose switch is on. setInputs sets
 * the visibility, then lays the chips out by hand through place, which also runs on each resize.
 * The size functions call the same place without moving anything, so measured and actual heights
 * agree for a given width.
 */
#include "chat/widgets/chat_feature_hints.h"

#include "chat/widgets/chat_icons.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QHBoxLayout>
#include <QPainter>

namespace talvane {

namespace {

/// A 12-pixel icon in the secondary colour.
class HintIcon final : public QWidget
{
public:
    explicit HintIcon(ChatIcon icon) : m_icon(chatIcon(icon)) { setFixedSize(12, 12); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(rect(), kitPainting::tintedIcon(m_icon, size(), devicePixelRatioF(),
                                                           IosColors::current().secondary()));
    }

private:
    QIcon m_icon;
};

struct Hint
{
    ChatIcon icon;
    const char *key;
};

// The order must match the array in setInputs, which pairs switches and chips by index. The key is
// the label's text key and also the chip's object name, which shownKeys returns.
constexpr Hint hints[] = {
    {ChatIcon::globe, "i18n.chat_hint_search"},
    {ChatIcon::speaker, "i18n.chat_hint_read_aloud"},
    {ChatIcon::sparkles, "i18n.agent_title"},
    {ChatIcon::twoBubbles, "i18n.chat_hint_memory"},
};

} // namespace

ChatFeatureHints::ChatFeatureHints(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-feature-hints"));
    for (const Hint &hint : hints) {
        auto *chip = new QWidget(this);
        chip->setObjectName(QString::fromLatin1(hint.key));
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(new HintIcon(hint.icon));
        row->addWidget(
            new IosLabel(QString::fromLatin1(hint.key), {11, QFont::Normal, &IosColors::secondary}));
        chip->hide();
        m_chips.append(chip);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setInputs(false, false, false, false);
}

void ChatFeatureHints::setInputs(bool webSearch, bool readAloud, bool agent, bool memory)
{
    const bool on[] = {webSearch, readAloud, agent, memory};
    bool any = false;
    for (int i = 0; i < m_chips.size(); ++i) {
        m_chips[i]->setVisible(on[i]);
        any = any || on[i];
    }
    setVisible(any);
    updateGeometry();
    // A change of chips need not change the widget's size, so waiting for resizeEvent could leave
    // them unplaced.
    place(width(), true);
}

QStringList ChatFeatureHints::shownKeys() const
{
    QStringList keys;
    for (const QWidget *chip : m_chips) {
        // isHidden tells the chip's own setting; isVisible would be false while an ancestor is
        // hidden.
        if (!chip->isHidden())
            keys.append(chip->objectName());
    }
    return keys;
}

int ChatFeatureHints::place(int width, bool apply) const
{
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (QWidget *chip : m_chips) {
        if (chip->isHidden())
            continue;
        const QSize hint = chip->sizeHint();
        // A chip too wide for the row still takes the row's start. At width 200, chips of 90, 80
        // and 70 give two on the first row (ending at 182) and one on the next, 4 below.
        if (x > 0 && x + hint.width() > width) {
            x = 0;
            y += rowHeight + 4;
            rowHeight = 0;
        }
        if (apply)
            chip->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + spacing;
        rowHeight = std::max(rowHeight, hint.height());
    }
    return rowHeight ? y + rowHeight : 0;
}

int ChatFeatureHints::heightForWidth(int width) const
{
    return place(width, false);
}

QSize ChatFeatureHints::sizeHint() const
{
    return QSize(200, place(std::max(width(), 200), false));
}

QSize ChatFeatureHints::minimumSizeHint() const
{
    return QSize(0, 0);
}

void ChatFeatureHints::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place(width(), true);
}

} // namespace talvane
