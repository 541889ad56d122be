#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace talvane {

class MarkdownDocument;
struct MarkdownStyle;

/// A reply shown as Markdown (see MarkdownDocument): it takes the width it is
/// given and the height of its text, follows the kit's colours, and hands a
/// clicked link's address to the link handler (nothing is opened by itself).
///
/// While a reply streams in, `setMarkdown` may be called for every piece: the
/// document is rebuilt and laid out at most once per frame, from its last
/// unfinished block. A painted list row can instead keep a MarkdownDocument of
/// its own, built with `style()`, and draw it. GUI thread only.
class AssistantMarkdown final : public QWidget
{
    Q_OBJECT

public:
    using LinkHandler = std::function<void(const QString &href)>;
    static constexpr int frameMilliseconds = 16;

    explicit AssistantMarkdown(QWidget *parent = nullptr);
    ~AssistantMarkdown() override;

    /// Shows `markdown`; applied now when a frame has passed since the last
    /// change, otherwise at the next frame.
    void setMarkdown(const QString &markdown);
    /// Applies a pending text now.
    void flush();
    void setLinkHandler(LinkHandler handler) { m_onLink = std::move(handler); }

    [[nodiscard]] MarkdownDocument *document() const { return m_document; }
    /// The look of replies in the kit's current colours.
    [[nodiscard]] static MarkdownStyle style(const QFont &font);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void apply();
    void restyleIfNeeded();

    MarkdownDocument *m_document;
    LinkHandler m_onLink;
    QString m_pending;
    bool m_hasPending = false;
    QTimer m_frame;
    QElapsedTimer m_sinceApply;
    QString m_pressedLink;
    bool m_dark = false;
    int m_skin = -1;
};

} // namespace talvane
