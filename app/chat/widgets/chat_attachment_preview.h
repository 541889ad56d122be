#pragma once

#include "core/chat_attachment.h"

#include <QCoro/QCoroTask>

#include <QWidget>

class QLabel;
class QStackedLayout;

namespace talvane {

class AttachmentStore;
class IosLabel;

/// The full-page preview of one attachment, titled with its name and with a
/// back button that closes the page on its navigator. By kind: a PDF and a
/// generic file show a note; an image is decoded at most 2048 wide into a view
/// that pans (drag) and zooms (wheel); a plain text file shows its text,
/// selectable, in a scrolling view with a 16-pixel margin. While the file is
/// read an activity indicator shows; a file that cannot be had, or an image
/// that cannot be decoded, shows "i18n.attachment_unavailable".
///
/// GUI thread only; `files` must outlive the page.
class ChatAttachmentPreview final : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { pdf, file, image, text };
    static constexpr int imageDecodeWidth = 2048;

    explicit ChatAttachmentPreview(ChatAttachment attachment, QWidget *parent = nullptr);
    ChatAttachmentPreview(ChatAttachment attachment, AttachmentStore &files, QWidget *parent = nullptr);

    [[nodiscard]] static Kind kindOf(const ChatAttachment &attachment);
    [[nodiscard]] Kind kind() const { return kindOf(m_attachment); }
    /// The text key of the note on show, or "" while content or the
    /// indicator shows.
    [[nodiscard]] QString noteKey() const;
    /// The file is still being read.
    [[nodiscard]] bool loading() const { return m_loading; }
    /// What shows the content: the text view (a QPlainTextEdit) or the image
    /// view (a QGraphicsView); none for notes.
    [[nodiscard]] QWidget *contentView() const { return m_content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> load();
    void showNote(const QString &key);
    void showContent(QWidget *view);

    ChatAttachment m_attachment;
    AttachmentStore &m_files;
    QStackedLayout *m_stack;
    QWidget *m_indicator;
    IosLabel *m_note;
    QWidget *m_content = nullptr;
    bool m_loading = false;
};

} // namespace talvane
