#pragma once

#include "core/chat_attachment.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QPainter;

namespace talvane {

class AttachmentStore;

/// The tiles of a message's attachments, in list order, flowing into as many
/// lines as the width needs, 8 apart both ways. Each tile is 142 wide and shows
/// a thumbnail for images (decoded in a worker; a photo icon until it is there
/// or when it cannot be had), a document icon otherwise, the name on one line
/// and the size in KB rounded up. Clicking a tile opens the attachment's
/// full-page preview on the enclosing navigator.
///
/// With removal on, each tile has a remove button that emits `removeRequested`.
/// Used by the composer's strip and inside message bubbles; keeps no data but
/// the records it was given. GUI thread only; `files` must outlive it.
class ChatAttachments final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int tileWidth = 142;
    static constexpr int spacing = 8;
    static constexpr int thumbnailHeight = 58;
    static constexpr int thumbnailDecodeWidth = 256;

    explicit ChatAttachments(QWidget *parent = nullptr);
    ChatAttachments(AttachmentStore &files, QWidget *parent = nullptr);

    void setAttachments(const QList<ChatAttachment> &attachments);
    [[nodiscard]] const QList<ChatAttachment> &attachments() const { return m_attachments; }
    /// Whether the tiles carry remove buttons.
    void setRemovable(bool removable);
    [[nodiscard]] bool removable() const { return m_removable; }
    /// A widget that follows the last tile (the composer's add button); not owned
    /// beyond being a child. None removes it from the flow.
    void setTrailingWidget(QWidget *widget);

    /// The tile widgets, in list order. Each has the property "thumbnail":
    /// "loading", "shown", "icon" (the photo icon stands in) or "none" (no image).
    [[nodiscard]] QList<QWidget *> tiles() const { return m_tiles; }

    /// "<bytes ÷ 1024 rounded up> KB".
    [[nodiscard]] static QString sizeText(qint64 bytes);
    /// The height of the tile of `attachment`: images are taller, for their thumbnail.
    [[nodiscard]] static int tileHeight(const ChatAttachment &attachment);
    /// Paints the tile of `attachment` into `rect` (tileWidth by tileHeight):
    /// the frame, the thumbnail cropped to fill (the photo icon when
    /// `thumbnail` is null) or the document icon, the name and the size.
    /// Also paints the tiles of the painted message list.
    static void paintTile(QPainter &painter, const QRectF &rect, const ChatAttachment &attachment,
                          const QImage &thumbnail, const QFont &font, bool pressed);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

Q_SIGNALS:
    void removeRequested(const ChatAttachment &attachment);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    /// Places the items in lines of `width`; answers the height used.
    int arrange(int width, bool apply) const;
    [[nodiscard]] QList<QWidget *> flowItems() const;
    [[nodiscard]] QSize itemSize(const QWidget *item) const;
    void openPreview(const ChatAttachment &attachment);

    AttachmentStore &m_files;
    QList<ChatAttachment> m_attachments;
    QList<QWidget *> m_tiles;
    QPointer<QWidget> m_trailing;
    bool m_removable = false;
};

} // namespace talvane
