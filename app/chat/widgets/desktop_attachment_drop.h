#pragma once

#include "chat/dropped_chat_files.h"

#include <QWidget>

#include <functional>

namespace talvane {

/// The area around the chat page onto which files are dropped. It accepts
/// drags that carry addresses while it is active: its enabled test answers
/// true and the page that holds it is the current page of its navigator (or
/// it is on no navigator). While such a drag is over it, a highlight lies over
/// the child without taking input: 12 in from the edges, a 94 % opaque panel
/// with a 2-pixel accent border and corners of 12, holding a copy icon and
/// "i18n.attachment_drop_here". A drop clears the highlight and emits
/// `dropped` with the dropped items (see droppedChatItems).
///
/// GUI thread only. Owns the child.
class DesktopAttachmentDrop final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int highlightInset = 12;

    explicit DesktopAttachmentDrop(QWidget *child, QWidget *parent = nullptr);

    /// Whether drops are wanted now (the chat's busy guard and first load).
    void setEnabledTest(std::function<bool()> enabled);
    [[nodiscard]] QWidget *child() const { return m_child; }
    /// The area takes drops now.
    [[nodiscard]] bool active() const;
    /// A drag is over the area and the highlight shows.
    [[nodiscard]] bool hovering() const { return m_hovering; }
    [[nodiscard]] QWidget *highlight() const { return m_highlight; }

Q_SIGNALS:
    void dropped(const QList<DroppedChatItem> &items);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setHovering(bool hovering);

    QWidget *m_child;
    QWidget *m_highlight;
    std::function<bool()> m_enabled;
    bool m_hovering = false;
};

} // namespace talvane
