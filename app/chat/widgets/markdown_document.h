#pragma once

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QFont>
#include <QTextDocument>
#include <QTextFormat>

#include <optional>
#include <vector>

class QPainter;
class QTextFrame;

namespace talvane {

/// The look of a rendered reply: its font and the colours that are built into
/// the document (the text colour itself comes from the painter's palette).
struct MarkdownStyle
{
    QFont font;
    QColor secondary;
    QColor link;
    QColor codeBackground;
    QColor separator;
};

/// A reply's Markdown (GitHub-flavoured, through cmark-gfm) built into a text
/// document through QTextCursor: headings, paragraphs, emphasis, strike-through,
/// inline and fenced code, block quotes, ordered, bullet and task lists, tables,
/// rules, links and autolinks.
///
/// The document makes no request and reads no file of its own: only `data:`
/// images up to `maxDataImageBytes` are shown; any other image appears as its
/// alternative text (or address) linked to the address, so that it is opened
/// only through the link handler. Raw HTML is shown as its text. Nesting
/// deeper than `maxIndentDepth` is drawn at that depth. So that a hostile
/// reply cannot stall the window, lines longer than `maxShownLineLength`,
/// tables longer than `maxTableRows` rows, wider than `maxTableColumns`
/// columns or holding more than `maxTableCells` cells, lists longer than
/// `maxListItems` items and code blocks longer than `maxCodeLines` are cut
/// for display and end with "…" (the message's text itself, and so copying
/// it, is complete).
///
/// Streaming: `show` with a text that extends the previous one rebuilds only
/// the last top-level block, which may still change, and keeps every block
/// before it. A text that defines link references settles no block, since a
/// definition serves the blocks before it too: it is read whole each time.
/// The layout is kept for the last width asked. GUI thread only.
class MarkdownDocument final : public QTextDocument
{
    Q_OBJECT

public:
    static constexpr qsizetype maxDataImageBytes = 4 * 1024 * 1024;
    static constexpr int maxDataImageSide = 4096;
    static constexpr int maxIndentDepth = 8;
    static constexpr qsizetype maxShownLineLength = 20000;
    static constexpr int maxTableRows = 500;
    static constexpr int maxTableColumns = 16;
    static constexpr int maxTableCells = 2000;
    static constexpr int maxListItems = 500;
    static constexpr int maxCodeLines = 10000;

    explicit MarkdownDocument(MarkdownStyle style, QObject *parent = nullptr);
    ~MarkdownDocument() override;

    /// Shows `markdown`, rebuilding only the unfinished tail when it extends
    /// the text shown before.
    void show(const QString &markdown);
    [[nodiscard]] const QString &markdown() const { return m_markdown; }
    /// How many top-level blocks at the start are settled: a longer text
    /// that extends this one cannot change them.
    [[nodiscard]] int stableBlocks() const { return m_stableBlocks; }
    /// The length of the markdown (UTF-16 code units) that those blocks span.
    [[nodiscard]] qsizetype stableLength() const;
    /// Whether the text may define a link reference (and so settles nothing).
    [[nodiscard]] bool definesReferences() const { return m_definesReferences; }

    /// Ends the document with its settled blocks, dropping the end that may
    /// still change: the document then shows the first `stableLength()`
    /// units of its text, as if shown alone.
    void dropUnsettled();

    /// The top (document coordinates, once laid out) of what the last `show`
    /// changed; what lies above it is drawn as before. Rebuilt blocks that
    /// look as they did (same text, formats and place) count as unchanged.
    [[nodiscard]] qreal changedTop() const;

    /// Rebuilds the whole document in another look.
    void setStyle(MarkdownStyle style);

    /// Lays the document out at `width` (kept until another width is asked)
    /// and returns its height.
    qreal heightForWidth(qreal width);

    /// Paints the document laid out at its current width with its top left at
    /// the painter's origin, in `textColor`, within `clip`, with `selections`
    /// over the text.
    void draw(QPainter *painter, const QRectF &clip, const QColor &textColor,
              const QList<QAbstractTextDocumentLayout::Selection> &selections = {}) const;

    /// The address of the link at `point` (document coordinates), or empty.
    [[nodiscard]] QString linkAt(QPointF point) const;

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    struct BlockLook;

    void resetDocument();
    void buildTail(bool extends);
    [[nodiscard]] BlockLook look(const QTextBlock &block) const;

    MarkdownStyle m_style;
    QString m_markdown;
    QByteArray m_utf8;
    qsizetype m_stableBytes = 0;
    int m_stableBlocks = 0;
    int m_stablePosition = 0;
    /// The start of the last line searched for link reference definitions,
    /// which may still grow.
    qsizetype m_referencesScanned = 0;
    bool m_definesReferences = false;
    int m_rebuiltFrom = 0;
    /// How the blocks from `m_replacedFrom` on looked before the last `show`
    /// rebuilt them; unknown (and so all changed) when it started over.
    std::vector<BlockLook> m_replaced;
    int m_replacedFrom = 0;
    bool m_replacedKnown = false;
    /// The code block that is all of the unsettled tail, as shown, and its frame.
    struct OpenCode
    {
        QString shown;
        QTextFrame *frame = nullptr;
    };
    std::optional<OpenCode> m_openCode;
    QTextBlockFormat m_stableBlockFormat;
    int m_imageCount = 0;
};

} // namespace talvane
