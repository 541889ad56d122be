/*
 * Shows attachments as tiles that wrap into lines, loads their thumbnails and reacts to clicks on
 * them. A changed list given to setAttachments goes through rebuild, which makes fresh tiles with
 * remove buttons, connects their clicks and ends in arrange. That one method both measures and
 * places, so the size hints and the real layout break lines at the same points. Each image tile
 * starts its own decoding as a coroutine and repaints when the result comes. The drawing itself is
 * the static paintTile, which needs no widget.
 */
#include "chat/widgets/chat_attachments.h"

#include "chat/attachment_image.h"
#include "chat/widgets/chat_attachment_preview.h"
#include "chat/widgets/composer_icons.h"
#include "core/attachment_store.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"
#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace talvane {

namespace {

// These sizes feed both tileHeight and paintTile, so a change to the vertical order in one must be
// made in the other, or the text no longer fits the frame.
constexpr int padding = 8;
constexpr int iconExtent = 28;
constexpr int nameHeight = 18;
constexpr int sizeHeight = 16;
constexpr int removeExtent = 20;

/// One attachment: a button that opens its preview, and a remove button when asked.
class AttachmentTile final : public QAbstractButton
{
public:
    AttachmentTile(const ChatAttachment &attachment, AttachmentStore &files, QWidget *parent)
        : QAbstractButton(parent), m_attachment(attachment)
    {
        setObjectName(QStringLiteral("attachment-tile"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(attachment.name);
        const bool image = attachment.mimeType.startsWith(u"image/");
        setFixedSize(ChatAttachments::tileWidth, ChatAttachments::tileHeight(attachment));
        // Set before loadThumbnail is called: the coroutine runs up to its first wait inside that
        // call and may already have changed the property to "icon".
        setProperty("thumbnail", image ? QStringLiteral("loading") : QStringLiteral("none"));
        if (image)
            loadThumbnail(files);
    }

    void setRemoveButton(QAbstractButton *button)
    {
        // The tile becomes the button's parent, so the two are deleted together. The position
        // relies on the fixed width set in the constructor: 142 - 20 - 4 puts the left edge at
        // 118.
        button->setParent(this);
        button->setGeometry(width() - removeExtent - 4, 4, removeExtent, removeExtent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        ChatAttachments::paintTile(painter, QRectF(rect()), m_attachment, m_thumbnail, font(), isDown());
        if (kitPainting::showsFocusRing(this)) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(IosColors::current().blue(), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
        }
    }

private:
    // Nobody awaits this coroutine. It looks up the path within the call, waits for the decoding,
    // then stores the result; `files` is used only before the wait.
    QCoro::Task<> loadThumbnail(AttachmentStore &files)
    {
        // A rebuild can delete the tile while its image is being decoded, and the coroutine still
        // resumes afterwards, so no member may be touched after the wait until this pointer has
        // been checked.
        QPointer<AttachmentTile> self(this);
        QString path;
        try {
            path = files.file(m_attachment);
        } catch (const std::exception &) {
            setProperty("thumbnail", QStringLiteral("icon"));
            co_return;
        }
        QCoro::Task<QImage> loading = loadAttachmentImage(path, ChatAttachments::thumbnailDecodeWidth);
        const QImage image = co_await std::move(loading);
        if (!self)
            co_return;
        m_thumbnail = image;
        // A null image leaves m_thumbnail null, so paintTile goes on drawing the photo icon.
        setProperty("thumbnail", image.isNull() ? QStringLiteral("icon") : QStringLiteral("shown"));
        update();
    }

    ChatAttachment m_attachment;
    QImage m_thumbnail;
};

/// The cross-in-circle button that removes a tile's attachment.
class RemoveButton final : public QAbstractButton
{
public:
    explicit RemoveButton(const QString &name)
    {
        // setRemovable finds the buttons by this name, so the two strings must stay the same.
        setObjectName(QStringLiteral("attachment-remove"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(F(QStringLiteral("i18n.attachment_remove"), {name}));
        setToolTip(accessibleName());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor color = IosColors::current().secondary();
        if (isDown())
            color.setAlphaF(0.5);
        composerIcons::paint(painter, composerIcons::Icon::crossCircle, QRectF(rect()), color);
        if (kitPainting::showsFocusRing(this)) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(IosColors::current().blue(), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }
};

} // namespace

ChatAttachments::ChatAttachments(QWidget *parent) : ChatAttachments(AttachmentStore::instance(), parent)
{
}

ChatAttachments::ChatAttachments(AttachmentStore &files, QWidget *parent)
    : QWidget(parent), m_files(files)
{
    setObjectName(QStringLiteral("chat-attachments"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString ChatAttachments::sizeText(qint64 bytes)
{
    // Adding 1023 before the integer division rounds up: 1 byte gives 1 KB, 1024 give 1 KB and
    // 1025 give 2 KB. Negative sizes count as 0.
    return QStringLiteral("%1 KB").arg((std::max<qint64>(bytes, 0) + 1023) / 1024);
}

int ChatAttachments::tileHeight(const ChatAttachment &attachment)
{
    const bool image = attachment.mimeType.startsWith(u"image/");
    // An image tile is 16 + 58 + 4 + 18 + 16 = 112 high, any other 16 + 28 + 4 + 18 + 16 = 82.
    return padding * 2 + (image ? thumbnailHeight : iconExtent) + 4 + nameHeight + sizeHeight;
}

void ChatAttachments::paintTile(QPainter &painter, const QRectF &rect, const ChatAttachment &attachment,
                                const QImage &thumbnail, const QFont &font, bool pressed)
{
    const IosColors colors = IosColors::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that the 1-pixel outline falls on whole pixels and stays inside
    // `rect`.
    const QRectF frame = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colors.separator(), 1));
    painter.setBrush(pressed ? colors.quaternaryFill() : colors.surface());
    painter.drawRoundedRect(frame, 10, 10);

    const qreal left = rect.left() + padding;
    qreal y = rect.top() + padding;
    const qreal inner = rect.width() - 2 * padding;
    if (attachment.mimeType.startsWith(u"image/")) {
        const QRectF box(left, y, inner, thumbnailHeight);
        QPainterPath clip;
        clip.addRoundedRect(box, 4, 4);
        if (!thumbnail.isNull()) {
            painter.save();
            // Intersecting keeps a clip the caller has already set, and the inner save and restore
            // end this one before the text is drawn.
            painter.setClipPath(clip, Qt::IntersectClip);
            // Scaled to cover the box, then centred so that the overhang is cut evenly: in a box
            // of 126 by 58 a square image becomes 126 by 126 and loses 34 at the top and at the
            // bottom.
            const QSizeF scaled =
                QSizeF(thumbnail.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(box.center().x() - scaled.width() / 2,
                                box.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
            painter.drawImage(target, thumbnail);
            painter.restore();
        } else {
            painter.fillPath(clip, colors.quaternaryFill());
            composerIcons::paint(painter, composerIcons::Icon::photo,
                                 QRectF(box.center().x() - 14, box.center().y() - 14, 28, 28),
                                 colors.secondary());
        }
        y += thumbnailHeight;
    } else {
        const bool pdf = attachment.isPdf();
        composerIcons::paint(
            painter, pdf ? composerIcons::Icon::richDocument : composerIcons::Icon::document,
            QRectF(left - 4, y, iconExtent, iconExtent), pdf ? colors.blue() : colors.secondary());
        y += iconExtent;
    }
    y += 4;
    QFont nameFont = font;
    nameFont.setPixelSize(13);
    nameFont.setWeight(QFont::Medium);
    painter.setFont(nameFont);
    painter.setPen(colors.label());
    const QString name = QFontMetrics(nameFont).elidedText(attachment.name, Qt::ElideRight, int(inner));
    painter.drawText(QRectF(left, y, inner, nameHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
    y += nameHeight;
    QFont sizeFont = font;
    sizeFont.setPixelSize(11);
    painter.setFont(sizeFont);
    painter.setPen(colors.secondary());
    painter.drawText(QRectF(left, y, inner, sizeHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     sizeText(attachment.size));
    painter.restore();
}

void ChatAttachments::setAttachments(const QList<ChatAttachment> &attachments)
{
    const auto same = [](const ChatAttachment &a, const ChatAttachment &b) {
        return a.fileName == b.fileName && a.name == b.name && a.mimeType == b.mimeType
               && a.size == b.size;
    };
    // An equal list keeps the present tiles and their decoded thumbnails. Lists of different
    // lengths compare as unequal, and so does a changed order.
    if (std::equal(attachments.cbegin(), attachments.cend(), m_attachments.cbegin(),
                   m_attachments.cend(), same))
        return;
    m_attachments = attachments;
    rebuild();
}

void ChatAttachments::setRemovable(bool removable)
{
    if (m_removable == removable)
        return;
    m_removable = removable;
    // Shown or hidden in place: rebuilding would decode every thumbnail again.
    for (QAbstractButton *remove : findChildren<QAbstractButton *>(QStringLiteral("attachment-remove")))
        remove->setVisible(removable);
}

void ChatAttachments::setTrailingWidget(QWidget *widget)
{
    if (m_trailing == widget)
        return;
    // The former widget is only hidden; it remains a child of this one.
    if (m_trailing)
        m_trailing->hide();
    m_trailing = widget;
    if (widget) {
        // Changing the parent hides a widget, hence the explicit show after it.
        widget->setParent(this);
        widget->show();
    }
    arrange(width(), true);
    updateGeometry();
}

void ChatAttachments::rebuild()
{
    // Deletes the remove buttons too, as children of their tiles. The trailing widget is not in
    // this list and survives.
    qDeleteAll(m_tiles);
    m_tiles.clear();
    for (const ChatAttachment &attachment : m_attachments) {
        auto *tile = new AttachmentTile(attachment, m_files, this);
        // The record is captured by value, so the click does not depend on m_attachments staying
        // unchanged.
        connect(tile, &QAbstractButton::clicked, this, [this, attachment] { openPreview(attachment); });
        auto *remove = new RemoveButton(attachment.name);
        tile->setRemoveButton(remove);
        remove->setVisible(m_removable);
        connect(remove, &QAbstractButton::clicked, this,
                [this, attachment] { Q_EMIT removeRequested(attachment); });
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
        m_tiles.append(tile);
    }
    // Placed here directly because an unchanged width may bring no resize event; updateGeometry
    // then tells the parent layout that the height may differ.
    arrange(width(), true);
    updateGeometry();
}

QSize ChatAttachments::itemSize(const QWidget *item) const
{
    // Tiles have a fixed size, whereas the trailing widget is given its size hint, or keeps its
    // current size when it has no valid hint.
    if (item != m_trailing)
        return item->size();
    const QSize hint = item->sizeHint();
    return hint.isValid() ? hint : item->size();
}

QList<QWidget *> ChatAttachments::flowItems() const
{
    QList<QWidget *> items = m_tiles;
    if (m_trailing)
        items.append(m_trailing);
    return items;
}

// With `apply` false nothing moves and only the height is worked out.
int ChatAttachments::arrange(int width, bool apply) const
{
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (QWidget *item : flowItems()) {
        const QSize size = itemSize(item);
        // In a width of 300 the second tile starts at 150 and ends at 292, so it fits; the third
        // would start at 300 and wraps. The test for x > 0 keeps an item wider than the whole line
        // from leaving an empty line before it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += lineHeight + spacing;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    return lineHeight == 0 ? 0 : y + lineHeight;
}

QSize ChatAttachments::sizeHint() const
{
    int width = 0;
    for (QWidget *item : flowItems())
        width += itemSize(item).width() + spacing;
    // The preferred size is a single line: two tiles give 142 + 8 + 142 = 292, the last gap being
    // taken off again. The unlimited width keeps arrange from wrapping.
    return QSize(std::max(0, width - spacing), arrange(std::numeric_limits<int>::max(), false));
}

QSize ChatAttachments::minimumSizeHint() const
{
    // One tile's width lets a layout narrow the strip down to a single column.
    return QSize(m_tiles.isEmpty() ? 0 : tileWidth, 0);
}

int ChatAttachments::heightForWidth(int width) const
{
    return arrange(width, false);
}

void ChatAttachments::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width(), true);
}

void ChatAttachments::openPreview(const ChatAttachment &attachment)
{
    // Outside a navigator a click on a tile does nothing.
    if (AppNavigator *navigator = AppNavigator::of(this))
        navigator->push(appPageRoute(new ChatAttachmentPreview(attachment, m_files)));
}

} // namespace talvane
