#include "chat/widgets/chat_attachment_preview.h"

#include "chat/attachment_image.h"
#include "chat/widgets/composer_icons.h"
#include "core/attachment_store.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/ios_nav_button.h"
#include "ui/kit_painting.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvane {

namespace {

/// The spinning indicator shown while a file is read.
class ActivityIndicator final : public QWidget
{
public:
    ActivityIndicator()
    {
        auto *timer = new QTimer(this);
        timer->setInterval(80);
        connect(timer, &QTimer::timeout, this, [this] {
            m_phase = (m_phase + 1) % 12;
            update();
        });
        timer->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        kitPainting::paintActivityIndicator(painter, QRectF(rect()).center(), 28, m_phase,
                                            IosColors::current().secondary());
    }

private:
    int m_phase = 0;
};

/// Read-only text that shows a line longer than `pieceLength` as several
/// blocks. Qt lays out a paragraph as a whole, in time that grows with the
/// square of its length where it must look for word breaks, so one line of a
/// few hundred kilobytes (minified JSON, a log without breaks) held the
/// interface for minutes; the view lays out only the blocks it shows. The
/// pieces wrap as the line would, and copying joins them again.
class PreviewText final : public QPlainTextEdit
{
public:
    void setText(const QString &text)
    {
        QString shown;
        shown.reserve(text.size() + text.size() / pieceLength);
        std::vector<int> continued;
        int block = 0;
        for (qsizetype start = 0;;) {
            qsizetype end = start;
            while (end < text.size() && !endsLine(text.at(end)))
                ++end;
            while (end - start > pieceLength) {
                const qsizetype cut = pieceEnd(text, start);
                shown += QStringView(text).sliced(start, cut - start);
                shown += u'\n';
                start = cut;
                continued.push_back(++block);
            }
            shown += QStringView(text).sliced(start, end - start);
            if (end == text.size())
                break;
            // Every line end becomes one line feed, so that the blocks are counted here as
            // the document counts them.
            shown += u'\n';
            ++block;
            const bool crlf = text.at(end) == u'\r' && end + 1 < text.size()
                              && text.at(end + 1) == u'\n';
            start = end + (crlf ? 2 : 1);
        }
        setPlainText(shown);
        for (const int number : continued)
            document()->findBlockByNumber(number).setUserState(continuation);
    }

protected:
    QMimeData *createMimeDataFromSelection() const override
    {
        const QTextCursor cursor = textCursor();
        const int start = cursor.selectionStart();
        const int end = cursor.selectionEnd();
        QString text;
        for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() <= end;
             block = block.next()) {
            if (block.position() > start && block.userState() != continuation)
                text += u'\n';
            const int from = std::max(start, block.position()) - block.position();
            const int to = std::min(end, block.position() + block.length() - 1) - block.position();
            text += QStringView(block.text()).sliced(from, std::max(0, to - from));
        }
        auto *data = new QMimeData;
        data->setText(text);
        return data;
    }

private:
    static constexpr qsizetype pieceLength = 2000;
    /// Marks a block that goes on the line of the block before it.
    static constexpr int continuation = 1;

    /// The characters that end a block of the document.
    static bool endsLine(QChar c) { return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator; }

    /// Where the piece of a long line that begins at `start` ends: after the last
    /// space in its final tenth, so that it breaks where wrapping would, else at
    /// its full length, never inside a surrogate pair.
    static qsizetype pieceEnd(const QString &text, qsizetype start)
    {
        qsizetype cut = start + pieceLength;
        for (qsizetype i = cut; i > cut - pieceLength / 10; --i) {
            if (text.at(i - 1).isSpace())
                return i;
        }
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        return cut;
    }
};

/// An image that pans by dragging and zooms with the wheel, fitted at first.
class ImageView final : public QGraphicsView
{
public:
    explicit ImageView(const QImage &image)
    {
        setObjectName(QStringLiteral("attachment-preview-image"));
        auto *scene = new QGraphicsScene(this);
        auto *item = scene->addPixmap(QPixmap::fromImage(image));
        item->setTransformationMode(Qt::SmoothTransformation);
        setScene(scene);
        setDragMode(QGraphicsView::ScrollHandDrag);
        setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        setRenderHint(QPainter::SmoothPixmapTransform);
        setFrameShape(QFrame::NoFrame);
        setAlignment(Qt::AlignCenter);
        setBackgroundBrush(IosColors::current().background());
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QGraphicsView::resizeEvent(event);
        fit();
    }

    void showEvent(QShowEvent *event) override
    {
        QGraphicsView::showEvent(event);
        fit();
    }

    void wheelEvent(QWheelEvent *event) override
    {
        const qreal factor = std::pow(1.0015, event->angleDelta().y());
        const qreal current = transform().m11();
        const qreal target = std::clamp(current * factor, 0.05, 16.0);
        scale(target / current, target / current);
        m_zoomed = true;
        event->accept();
    }

private:
    /// Until the user zooms, the whole image shows, never enlarged.
    void fit()
    {
        if (m_zoomed)
            return;
        const QRectF bounds = sceneRect();
        const QSize room = maximumViewportSize();
        const qreal scale = std::min({1.0, room.width() / std::max(1.0, bounds.width()),
                                      room.height() / std::max(1.0, bounds.height())});
        setTransform(QTransform::fromScale(scale, scale));
    }

    bool m_zoomed = false;
};

} // namespace

ChatAttachmentPreview::ChatAttachmentPreview(ChatAttachment attachment, QWidget *parent)
    : ChatAttachmentPreview(std::move(attachment), AttachmentStore::instance(), parent)
{
}

ChatAttachmentPreview::ChatAttachmentPreview(ChatAttachment attachment, AttachmentStore &files,
                                             QWidget *parent)
    : QWidget(parent), m_attachment(std::move(attachment)), m_files(files)
{
    setObjectName(QStringLiteral("attachment-preview"));
    auto *back = new IosNavButton(composerIcons::icon(composerIcons::Icon::chevronLeft), [this] {
        if (AppNavigator *navigator = AppNavigator::of(this))
            navigator->pop();
    });
    back->setObjectName(QStringLiteral("back"));
    back->setAccessibleName(T(QStringLiteral("i18n.back")));
    auto *bar = iosAppBar(m_attachment.name, {}, nullptr, back);

    m_indicator = new ActivityIndicator;
    m_note = new IosLabel(QString(), IosTextStyle{.size = 15, .color = &IosColors::secondary});
    m_note->setObjectName(QStringLiteral("attachment-preview-note"));
    m_note->setLines(IosLabel::Lines::wrap);
    m_note->setAlignment(Qt::AlignCenter);
    auto *noteBox = new QWidget;
    auto *noteLayout = new QVBoxLayout(noteBox);
    noteLayout->setContentsMargins(24, 24, 24, 24);
    noteLayout->addStretch();
    noteLayout->addWidget(m_note);
    noteLayout->addStretch();

    auto *body = new QWidget;
    m_stack = new QStackedLayout(body);
    m_stack->addWidget(m_indicator);
    m_stack->addWidget(noteBox);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(body, 1);

    switch (kind()) {
    case Kind::pdf:
        showNote(QStringLiteral("i18n.attachment_pdf_preview"));
        break;
    case Kind::file:
        showNote(QStringLiteral("i18n.attachment_file_preview"));
        break;
    case Kind::image:
    case Kind::text:
        m_loading = true;
        load();
        break;
    }
}

ChatAttachmentPreview::Kind ChatAttachmentPreview::kindOf(const ChatAttachment &attachment)
{
    if (attachment.isPdf())
        return Kind::pdf;
    if (attachment.isGenericFile())
        return Kind::file;
    return attachment.mimeType.startsWith(u"image/") ? Kind::image : Kind::text;
}

QString ChatAttachmentPreview::noteKey() const
{
    return m_stack->currentIndex() == 1 ? m_note->key() : QString();
}

void ChatAttachmentPreview::showNote(const QString &key)
{
    m_loading = false;
    m_note->setKey(key);
    m_stack->setCurrentIndex(1);
}

void ChatAttachmentPreview::showContent(QWidget *view)
{
    m_loading = false;
    m_content = view;
    m_stack->addWidget(view);
    m_stack->setCurrentWidget(view);
}

void ChatAttachmentPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), IosColors::current().background());
}

QCoro::Task<> ChatAttachmentPreview::load()
{
    QPointer<ChatAttachmentPreview> self(this);
    const QString unavailable = QStringLiteral("i18n.attachment_unavailable");
    if (kind() == Kind::image) {
        QString path;
        try {
            path = m_files.file(m_attachment);
        } catch (const std::exception &) {
            showNote(unavailable);
            co_return;
        }
        QCoro::Task<QImage> loading = loadAttachmentImage(path, imageDecodeWidth);
        const QImage image = co_await std::move(loading);
        if (!self)
            co_return;
        if (image.isNull())
            showNote(unavailable);
        else
            showContent(new ImageView(image));
        co_return;
    }
    // Let the indicator show before a large file is read.
    const std::chrono::milliseconds nextTurn(0);
    co_await QCoro::sleepFor(nextTurn);
    if (!self)
        co_return;
    QByteArray bytes;
    try {
        bytes = m_files.read(m_attachment);
    } catch (const std::exception &) {
        // Also a stored text that is no longer valid UTF-8: it is not shown half-decoded.
        showNote(unavailable);
        co_return;
    }
    auto *view = new PreviewText;
    view->setObjectName(QStringLiteral("attachment-preview-text"));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFrameShape(QFrame::NoFrame);
    view->document()->setDocumentMargin(16);
    QFont font = view->font();
    font.setPixelSize(15);
    view->setFont(font);
    const IosColors colors = IosColors::current();
    view->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; }")
                            .arg(colors.background().name(), colors.label().name()));
    view->setText(QString::fromUtf8(bytes));
    showContent(view);
}

} // namespace talvane
