/*
 * Shows a fixed column of icon, heading and wrapped hint, held in the middle by equal stretches
 * above and below. The widget takes no input after construction: the labels get text keys, and the
 * icon looks up its colour again whenever it paints.
 */
#include "chat/widgets/chat_empty_list.h"

#include "chat/widgets/topic_icons.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QPainter>
#include <QVBoxLayout>

namespace talvane {

namespace {

/// The chat bubble, tinted at each paint so that it follows the appearance.
class EmptyListIcon final : public QWidget
{
public:
    static constexpr int extent = 56;

    EmptyListIcon() { setFixedSize(extent, extent); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QPixmap icon = kitPainting::tintedIcon(
            topicIcon(TopicIcon::chat), size(), devicePixelRatioF(), IosColors::current().secondary());
        // The source rectangle is the pixmap's full extent in its own pixels, so on a dense screen
        // a larger pixmap is still drawn whole into the 56 by 56 logical square.
        painter.drawPixmap(QRectF(rect()), icon, QRectF(icon.rect()));
    }
};

} // namespace

ChatEmptyList::ChatEmptyList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-empty-list"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(new EmptyListIcon, 0, Qt::AlignHCenter);
    auto *heading = new IosLabel(QStringLiteral("i18n.start_new_chat"), {20, QFont::DemiBold});
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    auto *hint = new IosLabel(QStringLiteral("i18n.type_a_message_to_begin"),
                              {15, QFont::Normal, &IosColors::secondary});
    hint->setLines(IosLabel::Lines::wrap);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    column->addStretch(1);
}

} // namespace talvane
