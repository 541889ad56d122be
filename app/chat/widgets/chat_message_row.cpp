/*
 * Lays out, paints and hit-tests one message of a chat list: its bubble, attachments, status line,
 * sources and info row. height() does the layout for a width and fills m_pieces, what to paint,
 * and m_areas, what can be pressed, both in the row's own coordinates. paint(), hitAt() and the
 * text and rectangle lookups read that result, so height() has to run before them and again after
 * a change. An m_width or m_hintWidth of -1 marks the layout or the estimated height as stale,
 * which the setters use to force new work. release() drops the documents but keeps the height as a
 * hint.
 */
#include "chat/widgets/chat_message_row.h"

#include "chat/widgets/assistant_markdown.h"
#include "chat/widgets/chat_attachments.h"
#include "chat/widgets/markdown_stack.h"
#include "chat/widgets/text_column.h"
#include "core/loading_duration.h"
#include "i18n/i18n.h"
#include "ui/ios_chat_bubble.h"
#include "ui/ios_colors.h"
#include "ui/kit_painting.h"
#include "ui/provider_badge.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextDocument>
#include <QUrl>

#include <cmath>

namespace talvane {

namespace {

constexpr int paddingLeft = 14;
constexpr int paddingTop = 11;
constexpr int paddingRight = 14;
constexpr int paddingBottom = 9;
/// The loading status line: a spinner this wide, stepping every
/// `spinnerStepMs`, then its text after a gap.
constexpr int spinnerExtent = 11;
constexpr qint64 spinnerStepMs = 83;
constexpr int statusTextLeft = spinnerExtent + 6;

/// The loading status text: what the reply waits for, " · " and `elapsedMs`.
QString statusLine(bool searching, qint64 elapsedMs)
{
    return T(searching ? QStringLiteral("i18n.searching_the_web") : QStringLiteral("i18n.loading"))
           + QStringLiteral(" \u00b7 ") + formatLoadingDuration(elapsedMs);
}
constexpr int attachmentGap = 8;
constexpr int metaGap = 9;
constexpr int metaTop = 4;
constexpr int metaHeight = 20;
constexpr int badgeSize = 17;
constexpr int buttonSize = 20;
constexpr int sourceHeaderHeight = 26;
constexpr int sourceEntryGap = 4;

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont bodyFont(const QFont &base)
{
    return sized(base, ChatMessageRow::bodyPixelSize);
}

QFont smallFont(const QFont &base)
{
    return sized(base, 12);
}

// The smallest of the share of the row, the fixed cap and the row less both margins. The floor of
// 80 is applied last, so it wins over all three in a very narrow row and keeps the widths derived
// from it from collapsing.
int maxBubbleFor(int width)
{
    return std::max(80,
                    std::min({int(std::floor(width * ChatMessageRow::bubbleShare)),
                              ChatMessageRow::maxBubbleWidth, width - 2 * ChatMessageRow::listMargin}));
}

void drawCopyIcon(QPainter &painter, const QRectF &box, const QColor &colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.2));
    painter.setBrush(Qt::NoBrush);
    const QRectF back(box.left() + 5, box.top() + 4, 8, 9);
    painter.drawRoundedRect(back, 2, 2);
    // The front sheet is filled with the background so that it hides the back sheet's outline
    // where the two overlap.
    painter.setBrush(IosColors::current().background());
    painter.drawRoundedRect(back.translated(3, 3), 2, 2);
    painter.restore();
}

void drawSpeakerIcon(QPainter &painter, const QRectF &box, const QColor &colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const QPointF c = box.center();
    QPolygonF cone;
    cone << QPointF(c.x() - 6, c.y() - 2.5) << QPointF(c.x() - 3, c.y() - 2.5)
         << QPointF(c.x() + 1, c.y() - 6) << QPointF(c.x() + 1, c.y() + 6)
         << QPointF(c.x() - 3, c.y() + 2.5) << QPointF(c.x() - 6, c.y() + 2.5);
    painter.drawPolygon(cone);
    painter.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Arc angles are in sixteenths of a degree from three o'clock: each wave starts 50 degrees
    // below it and spans 100, so both open to the right, away from the cone.
    painter.drawArc(QRectF(c.x() - 2, c.y() - 4, 7, 8), -50 * 16, 100 * 16);
    painter.drawArc(QRectF(c.x() - 3, c.y() - 7, 11, 14), -50 * 16, 100 * 16);
    painter.restore();
}

/// The activity mark of speech being made: a three-quarter ring turning
/// once a second.
void drawSpeechActivity(QPainter &painter, const QRectF &box, const QColor &colour, qint64 ms)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Negative, since positive arc angles run anticlockwise and the ring has to turn clockwise. At
    // 250 ms this is -90 degrees, or -1440 sixteenths; at 1000 ms it is back at 0.
    const int start = -int((ms % 1000) * 360 / 1000) * 16;
    painter.drawArc(box.adjusted(4, 4, -4, -4), start, 270 * 16);
    painter.restore();
}

/// The playing speaker's opacity: back and forth between 0.55 and 1, 650 ms
/// each way.
double speakerOpacity(qint64 ms)
{
    constexpr qint64 half = 650;
    const qint64 t = ms % (2 * half);
    // A triangle wave from 0 to 1 and back: at 0 ms it is 0 and the opacity 0.55, at 650 ms it is
    // 1 and the opacity 1, at 975 ms t mirrors to 325, which gives 0.5 and an opacity of 0.775.
    const double f = double(t < half ? t : 2 * half - t) / half;
    return 0.55 + 0.45 * f;
}

} // namespace

ChatMessageRow::ChatMessageRow(ChatMessage message, bool live)
    : m_message(std::move(message)), m_live(live)
{
}

// Defined here, where the types behind m_markdown and m_userText are complete, since deleting
// through their owning pointers needs that.
ChatMessageRow::~ChatMessageRow() = default;
ChatMessageRow::ChatMessageRow(ChatMessageRow &&) noexcept = default;
ChatMessageRow &ChatMessageRow::operator=(ChatMessageRow &&) noexcept = default;

// The key looked up in environment.expanded. A live row uses a fixed word instead of its id, so
// its key changes in becomeStored() and an entry made for the live row does not open the stored
// one.
QString ChatMessageRow::sourcesKey() const
{
    return QStringLiteral("sources_")
           + (m_live ? QStringLiteral("live") : QString::number(m_message.id));
}

QString ChatMessageRow::knowledgeKey() const
{
    return QStringLiteral("knowledge_")
           + (m_live ? QStringLiteral("live") : QString::number(m_message.id));
}

// Returns whether the text changed; an equal text keeps the layout. m_markdown stays, because
// height() hands it the new text through show(), while m_userText takes its text only when it is
// created and so has to go.
bool ChatMessageRow::setContent(const QString &content)
{
    if (content == m_message.content)
        return false;
    m_message.content = content;
    m_characters.reset();
    m_userText.reset();
    m_width = -1;
    m_hintWidth = -1;
    return true;
}

// Lists are told apart by their sizes alone: a call with the same two counts leaves the stored
// sources and the layout as they are.
void ChatMessageRow::setSources(const QList<SearchSource> &search,
                                const QList<KnowledgeSource> &knowledge)
{
    if (search.size() == m_message.searchSources.size()
        && knowledge.size() == m_message.knowledgeSources.size())
        return;
    m_message.searchSources = search;
    m_message.knowledgeSources = knowledge;
    m_width = -1;
    m_hintWidth = -1;
}

void ChatMessageRow::setLiveStatus(LiveStatus status)
{
    // The elapsed time is left out on purpose of this comparison: height() reserves room for a far
    // longer time, so a tick changes the text but not the layout.
    const bool sameLayout = status.showStatus == m_status.showStatus
                            && status.searching == m_status.searching
                            && status.trimmed == m_status.trimmed;
    m_status = status;
    if (!sameLayout)
        m_width = -1;
    m_hintWidth = -1;
    // The status text was copied into its piece at layout. When a tick causes no new layout, it
    // has to be rewritten in place or the painted time would stand still.
    for (Piece &piece : m_pieces) {
        if (piece.kind == Piece::Kind::status)
            piece.text = statusText();
    }
}

QString ChatMessageRow::statusText() const
{
    return statusLine(m_status.searching, m_status.elapsedMs);
}

// height() compares nothing but the width, so a change in the Environment, such as a source list
// being expanded, takes effect only after the layout has been marked stale. The text documents are
// kept.
void ChatMessageRow::invalidate()
{
    m_width = -1;
    m_hintWidth = -1;
}

// Drops the documents too, since the markdown stack gets its style at creation. Clearing
// m_lastWidth makes the next layout count as changed from the top, even at an unchanged width.
void ChatMessageRow::restyle()
{
    m_markdown.reset();
    m_userText.reset();
    m_width = -1;
    m_hintWidth = -1;
    m_lastWidth = -1;
}

ChatMessageMeta ChatMessageRow::meta(const Environment &environment) const
{
    ChatMessageMeta meta;
    meta.assistant = !isUser();
    meta.content = m_message.content;
    meta.modelId = m_message.modelId;
    meta.providerName = m_message.providerName;
    meta.providerPresetId = m_message.providerPresetId;
    meta.firstTokenMs = m_message.firstTokenMs;
    meta.totalMs = m_message.totalMs;
    meta.inputTokens = m_message.inputTokens;
    meta.outputTokens = m_message.outputTokens;
    // Counting parses the whole reply: once per text, not at every layout.
    if (!m_characters)
        m_characters = ChatMessageMeta::characterCount(m_message.content, meta.assistant);
    meta.knownCharacterCount = m_characters;
    meta.canSpeak = environment.canSpeak;
    const bool speaking = environment.speakingMessageId == m_message.id;
    meta.speechState = speaking ? environment.speechState : SpeechPlaybackState::idle;
    // With speech idle each message may be spoken; while one plays, that one alone stays enabled;
    // while one loads, none is.
    meta.speechEnabled = environment.speechState == SpeechPlaybackState::idle
                         || (speaking && environment.speechState == SpeechPlaybackState::playing);
    return meta;
}

// Returns at once when the row is already laid out at this width; otherwise rebuilds all pieces
// and areas. The inside of the bubble is laid out first from a corner at 0, 0, because the
// bubble's place depends on its final width. It is then moved into the row, and sources and info
// row follow below it.
int ChatMessageRow::height(int width, const Environment &environment)
{
    if (m_width == width)
        return m_height;
    // Read before m_lastWidth and m_bubble are overwritten. Unlike m_width, m_lastWidth survives
    // setContent() and invalidate(), so a growing reply is still known to be laid out at the same
    // width as before.
    const bool sameWidth = m_lastWidth == width;
    const QRect bubbleBefore = m_bubble;
    m_width = width;
    m_lastWidth = width;
    m_font = environment.font;
    m_pieces.clear();
    m_areas.clear();
    const bool user = isUser();
    const int maxBubble = maxBubbleFor(width);
    const int maxContent = maxBubble - paddingLeft - paddingRight - IosChatBubble::tailRoom;
    const QFontMetrics small(smallFont(m_font));

    // The bubble's inside, top to bottom, from the content's left edge.
    int y = 0;
    int contentWidth = 0;
    // The attachments' tiles flow into lines, 8 apart both ways.
    int x = 0;
    int lineHeight = 0;
    for (int i = 0; i < m_message.attachments.size(); ++i) {
        const ChatAttachment &attachment = m_message.attachments.at(i);
        const int tileHeight = ChatAttachments::tileHeight(attachment);
        // The test on x keeps the first tile of a line in place even if it alone is wider than the
        // content, which would otherwise leave an empty line above it.
        if (x > 0 && x + ChatAttachments::tileWidth > maxContent) {
            x = 0;
            y += lineHeight + ChatAttachments::spacing;
            lineHeight = 0;
        }
        const QRect tile(x, y, ChatAttachments::tileWidth, tileHeight);
        m_pieces.append({Piece::Kind::attachment, tile, attachment.name});
        m_areas.append({tile, {Hit::Kind::attachment, {}, i}});
        // QRect::right() is left plus width minus one, so one is added to get the full extent.
        contentWidth = std::max(contentWidth, tile.right() + 1);
        x += ChatAttachments::tileWidth + ChatAttachments::spacing;
        lineHeight = std::max(lineHeight, tileHeight);
    }
    y += lineHeight;
    if (lineHeight > 0 && !m_message.content.isEmpty())
        y += attachmentGap;
    int textHeight = 0;
    if (!m_message.content.isEmpty()) {
        if (user) {
            // The text as typed, wrapped also inside long words; a document
            // so that it can be selected.
            if (!m_userText) {
                m_userText = std::make_unique<QTextDocument>();
                // A document has a margin of its own by default. It would shift the text away from
                // m_content's corner, which painting and position lookup take as the document's
                // origin.
                m_userText->setDocumentMargin(0);
                QTextOption option;
                option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                m_userText->setDefaultTextOption(option);
                m_userText->setUndoRedoEnabled(false);
                m_userText->setPlainText(m_message.content);
            }
            m_userText->setDefaultFont(bodyFont(m_font));
            m_userText->setTextWidth(maxContent);
            // idealWidth() is what the wrapped lines really take. With a maxContent of 300 and an
            // ideal width of 120.3 the content becomes 122 wide, so a short message gets a narrow
            // bubble; wider attachments above still win.
            contentWidth = std::max(contentWidth,
                                    std::min(maxContent, int(std::ceil(m_userText->idealWidth())) + 1));
            // Laid out again at a narrower bubble's width, which breaks no line anew, so
            // that right-to-left lines end at the bubble's right edge. Every width set
            // lays the whole text out.
            if (contentWidth != maxContent)
                m_userText->setTextWidth(contentWidth);
            textHeight = int(std::ceil(m_userText->size().height()));
        } else {
            // The stack outlives a new text and is dropped only by restyle() and release(), so a
            // new body font reaches it only through them.
            if (!m_markdown)
                m_markdown = std::make_unique<MarkdownStack>(AssistantMarkdown::style(bodyFont(m_font)));
            m_markdown->show(m_message.content);
            contentWidth =
                std::max(contentWidth, int(std::ceil(m_markdown->fittedWidth(maxContent))));
            textHeight = int(std::ceil(m_markdown->heightForWidth(contentWidth)));
        }
    }
    // Taken before the status and the note can widen the bubble: m_content has the width the text
    // was laid out at, which may be less than the bubble's inside.
    m_content = QRect(0, y, contentWidth, textHeight);
    y += textHeight;
    if (m_live && m_status.showStatus) {
        y += m_message.content.isEmpty() ? 2 : 8;
        const QString label = statusText();
        // Room for the time of a long reply from the start, so that the bubble
        // neither twitches nor cuts the time as it ticks.
        const QString longest = statusLine(m_status.searching, 9'999'999);
        const int statusWidth = std::min(maxContent, statusTextLeft + small.horizontalAdvance(longest));
        m_pieces.append({Piece::Kind::status, QRect(0, y, statusWidth, small.height()), label});
        contentWidth = std::max(contentWidth, statusWidth);
        y += small.height() + (m_message.content.isEmpty() ? 2 : 0);
    }
    if (m_live && m_status.trimmed) {
        y += 8;
        const QString note = T(QStringLiteral("i18n.earlier_messages_were_omitted"));
        // The height of 1 << 20 is merely large enough not to limit the text, so the width alone
        // decides how the note wraps.
        const QRect bounds = small.boundingRect(QRect(0, 0, maxContent, 1 << 20), Qt::TextWordWrap,
                                                note);
        m_pieces.append({Piece::Kind::note,
                         QRect(0, y, std::min(maxContent, bounds.width() + 1), bounds.height()), note});
        contentWidth = std::max(contentWidth, std::min(maxContent, bounds.width() + 1));
        y += bounds.height();
    }
    // A message with no text, attachment, status or note still gets a visible bubble.
    contentWidth = std::max(contentWidth, 8);

    // Place the bubble and move what is inside it.
    const int bubbleWidth = contentWidth + paddingLeft + paddingRight + IosChatBubble::tailRoom;
    const int bubbleHeight = y + paddingTop + paddingBottom;
    const int bubbleLeft = user ? width - listMargin - bubbleWidth : listMargin;
    // The rectangle includes the room for the tail, on the right for the user and on the left for
    // replies; paint() takes it off again before filling the body.
    m_bubble = QRect(bubbleLeft, 0, bubbleWidth, bubbleHeight);
    const QPoint inside(bubbleLeft + (user ? 0 : IosChatBubble::tailRoom) + paddingLeft, paddingTop);
    // Everything added so far is relative to the inside of the bubble. This move has to come
    // before layoutSources() and layoutMeta(), whose pieces are already in row coordinates and
    // would otherwise be shifted twice.
    m_content.translate(inside);
    for (Piece &piece : m_pieces)
        piece.rect.translate(inside);
    for (Area &area : m_areas)
        area.rect.translate(inside);
    y = bubbleHeight;

    if (!user)
        layoutSources(y, listMargin + IosChatBubble::tailRoom, maxBubble, environment);
    // A live row gets no info row. Clearing m_parts then makes updateSpeech() return early instead
    // of acting on the parts of an earlier layout.
    if (!m_live)
        layoutMeta(y, width, environment);
    else
        m_parts = {};
    m_height = y + rowGap;
    m_hintWidth = width;
    m_hintHeight = m_height;
    // The row counts as changed from its top unless a live reply kept both the row's and the
    // bubble's width. Then the change starts where the markdown stack reports it, moved into row
    // coordinates by the top of m_content.
    m_changedTop = 0;
    if (sameWidth && m_bubble.width() == bubbleBefore.width() && m_markdown && m_live)
        m_changedTop = m_content.top() + int(m_markdown->changedTop());
    return m_height;
}

// A height without laying out any text: the real one if the row is measured at this width, else
// the remembered hint, else an estimate from character counts. The estimate leaves out sources,
// status and note, and fills no pieces, so it does not make the row ready to paint.
int ChatMessageRow::heightHint(int width, const Environment &environment)
{
    if (m_width == width)
        return m_height;
    if (m_hintWidth == width)
        return m_hintHeight;
    const int maxContent = maxBubbleFor(width) - paddingLeft - paddingRight - IosChatBubble::tailRoom;
    // Both lower bounds guard the divisions: a character width below 1 counts as 1, and a line
    // holds at least one character. With 300 pixels and 7.5 per character a line holds 40.
    const int perLine = std::max(1, int(maxContent / std::max(1.0, environment.estimatedCharWidth)));
    int lines = 0;
    if (!m_message.content.isEmpty()) {
        for (QStringView line : QStringView(m_message.content).tokenize(u'\n'))
            lines += 1 + int(line.size()) / perLine;
    }
    int height = lines * environment.estimatedLineHeight + paddingTop + paddingBottom + rowGap;
    if (!m_message.attachments.isEmpty()) {
        // The last tile of a line needs no gap after it, so one gap is added to the width before
        // dividing. With tiles of 100, say, and gaps of 8, a width of 208 gives 216 / 108 = 2
        // tiles.
        const int perTileLine = std::max(1,
                                         (maxContent + ChatAttachments::spacing)
                                             / (ChatAttachments::tileWidth + ChatAttachments::spacing));
        // Rounded up: five tiles at two per line take (5 + 1) / 2 = 3 lines, each then counted as
        // tall as the tallest tile.
        const int tileLines = int((m_message.attachments.size() + perTileLine - 1) / perTileLine);
        int tileHeight = 0;
        for (const ChatAttachment &attachment : m_message.attachments)
            tileHeight = std::max(tileHeight, ChatAttachments::tileHeight(attachment));
        height += tileLines * (tileHeight + ChatAttachments::spacing);
    }
    // The info row is taken to be one line, as layoutMeta() makes it unless its items wrap.
    if (!m_live)
        height += metaTop + metaHeight;
    m_hintWidth = width;
    m_hintHeight = height;
    return height;
}

// Frees the documents and the layout of a row while its height stays available through
// heightHint(). The message and the character count are kept, so height() can rebuild the rest at
// any time.
void ChatMessageRow::release()
{
    // A row that is not measured has no height worth keeping, so its earlier hint is left alone.
    if (m_width >= 0) {
        m_hintWidth = m_width;
        m_hintHeight = m_height;
    }
    m_markdown.reset();
    m_userText.reset();
    m_pieces.clear();
    m_areas.clear();
    m_width = -1;
    m_lastWidth = -1;
}

// An empty rectangle when the last layout had no status piece.
QRect ChatMessageRow::statusRect() const
{
    for (const Piece &piece : m_pieces) {
        if (piece.kind == Piece::Kind::status)
            return piece.rect;
    }
    return {};
}

// Turns the live row into the stored message. m_markdown is kept and gets the final text at the
// next height(), which also adds the info row now that m_live is off.
void ChatMessageRow::becomeStored(const ChatMessage &message)
{
    // Compared before m_message is replaced. A text equal to the one already held keeps its
    // character count and document.
    if (message.content != m_message.content) {
        m_characters.reset();
        m_userText.reset();
    }
    m_message = message;
    m_live = false;
    m_status = {};
    m_width = -1;
    m_hintWidth = -1;
}

// Adds the source lists below the bubble of a reply, starting at y and leaving y at the end of
// what was added. Works in row coordinates. The entries of a list get pieces and areas only while
// its key is in environment.expanded.
void ChatMessageRow::layoutSources(int &y, int left, int width, const Environment &environment)
{
    const QFontMetrics body(sized(m_font, 14));
    const QFontMetrics small(smallFont(m_font));
    const auto expanded = [&](const QString &key) {
        return environment.expanded && environment.expanded->contains(key);
    };
    const QList<KnowledgeSource> &knowledge = m_message.knowledgeSources;
    if (!knowledge.isEmpty()) {
        y += 6;
        const QString header = F(QStringLiteral("i18n.knowledge_sources_count"),
                                 {int(knowledge.size())});
        // The 24 extra pixels hold the chevron: paint() gives the text the rectangle's right edge
        // less 16, which leaves it 7 pixels more than its measured width unless the header was
        // capped.
        const QRect rect(left, y, std::min(width, body.horizontalAdvance(header) + 24),
                         sourceHeaderHeight);
        // For headers the piece's enabled field carries the expanded state, which paint() reads to
        // turn the chevron.
        m_pieces.append({Piece::Kind::knowledgeHeader, rect, header, {}, expanded(knowledgeKey())});
        m_areas.append({rect, {Hit::Kind::toggleKnowledge, {}, -1}});
        y += sourceHeaderHeight;
        if (expanded(knowledgeKey())) {
            for (int i = 0; i < knowledge.size(); ++i) {
                const QString text = u'[' + knowledge[i].label() + QStringLiteral("] ")
                                     + knowledge[i].name;
                const QRect entry(left + 8, y, width - 8, body.height() + 4);
                m_pieces.append({Piece::Kind::knowledgeEntry, entry,
                                 body.elidedText(text, Qt::ElideRight, entry.width())});
                m_areas.append({entry, {Hit::Kind::knowledgeSource, {}, i}});
                y += entry.height() + sourceEntryGap;
            }
        }
    }
    const QList<SearchSource> &search = m_message.searchSources;
    if (!search.isEmpty()) {
        y += 6;
        const QString header = T(QStringLiteral("i18n.search_sources")) + QStringLiteral(" \u00b7 ")
                               + QString::number(search.size());
        // 44 is the 24 of the knowledge header plus the 20 by which paint() moves the text to the
        // right for the globe.
        const QRect rect(left, y, std::min(width, body.horizontalAdvance(header) + 44),
                         sourceHeaderHeight);
        m_pieces.append({Piece::Kind::searchHeader, rect, header, {}, expanded(sourcesKey())});
        m_areas.append({rect, {Hit::Kind::toggleSearch, {}, -1}});
        y += sourceHeaderHeight;
        if (expanded(sourcesKey())) {
            for (int i = 0; i < search.size(); ++i) {
                const QString title = QString::number(i + 1) + QStringLiteral(". ") + search[i].title;
                const int entryWidth = width - 8;
                // Two lines at most, the second cut with an ellipsis.
                QRect titleBounds = body.boundingRect(QRect(0, 0, entryWidth, 1 << 20), Qt::TextWordWrap,
                                                      title);
                const int titleHeight = std::min(titleBounds.height(), 2 * body.lineSpacing());
                QString shown = title;
                // Reached only by a title that wraps to more than two lines; a shorter one is left
                // whole and wraps by itself when painted.
                if (titleBounds.height() > titleHeight) {
                    // Keep what fits on the first line whole, cut the rest.
                    int fit = 1;
                    while (fit < title.size()
                           && body.horizontalAdvance(title.left(fit + 1)) <= entryWidth)
                        ++fit;
                    shown = title.left(fit) + u'\n'
                            + body.elidedText(title.mid(fit).trimmed(), Qt::ElideRight, entryWidth);
                }
                const QString host = QUrl(search[i].url).host();
                // paint() gets the title's height back by subtracting the small font's height and
                // the 4 from this rectangle, so the two sums have to change together.
                const QRect entry(left + 8, y, entryWidth, titleHeight + small.height() + 4);
                m_pieces.append({Piece::Kind::searchEntry, entry, shown,
                                 small.elidedText(host, Qt::ElideRight, entryWidth)});
                m_areas.append({entry, {Hit::Kind::searchSource, search[i].url, i}});
                y += entry.height() + sourceEntryGap;
            }
        }
    }
}

// Places the info row below the bubble and its sources: collects the items with their widths,
// breaks them into lines, then gives each its rectangle. When there is nothing to show, y stays
// untouched and no space is taken.
void ChatMessageRow::layoutMeta(int &y, int width, const Environment &environment)
{
    const ChatMessageMeta info = meta(environment);
    // Without a filter in the environment each field is allowed.
    m_parts = info.parts(environment.shown ? environment.shown : [](ChatInfoField) { return true; });
    // Kept because paint() takes the speech state from here, not from the environment;
    // updateSpeech() brings it up to date between layouts.
    m_speechState = info.speechState;
    if (m_parts.empty())
        return;
    const QFontMetrics names(sized(m_font, 12, QFont::Medium));
    const QFontMetrics small(smallFont(m_font));
    struct Item
    {
        Piece::Kind kind;
        int width;
        QString text;
        bool enabled = true;
    };
    QList<Item> items;
    if (m_parts.provider) {
        // The name and its badge together take at most 62 % of the row: at a width of 400 that is
        // 248, less 17 for the badge and 4 for the gap, so 227 for the name.
        const int limit = int(width * 0.62) - badgeSize - 4;
        // Needs m_parts.provider to be set only for a message that has a provider name, since the
        // optional is read without a check; the model below relies on the same rule.
        const QString name = names.elidedText(*m_message.providerName, Qt::ElideRight, limit);
        items.append({Piece::Kind::provider, badgeSize + 4 + names.horizontalAdvance(name), name});
    }
    if (m_parts.model) {
        const QString model = names.elidedText(*m_message.modelId, Qt::ElideRight, int(width * 0.7));
        items.append({Piece::Kind::model, names.horizontalAdvance(model), model});
    }
    for (const QString &text : std::as_const(m_parts.texts))
        items.append({Piece::Kind::text, small.horizontalAdvance(text), text});
    if (m_parts.copy)
        items.append({Piece::Kind::copy, buttonSize, T(QStringLiteral("i18n.copy_message"))});
    if (m_parts.speech)
        items.append({Piece::Kind::speak, buttonSize, QString(), m_parts.speechPressable});

    // One wrapping row, from the left for replies and from the right for the user.
    const bool user = isUser();
    const int available = width - 2 * listMargin;
    y += metaTop;
    QList<QList<Item>> lines(1);
    int lineWidth = 0;
    for (const Item &item : std::as_const(items)) {
        const int needed = lines.last().isEmpty() ? item.width : lineWidth + metaGap + item.width;
        // With 300 available and items of 120, 100 and 80, the first two take 120 + 9 + 100 = 229,
        // and the third would make 318, so it starts a new line. An item too wide for any line
        // still gets one of its own.
        if (!lines.last().isEmpty() && needed > available) {
            lines.append(QList<Item>());
            lineWidth = item.width;
        } else {
            lineWidth = needed;
        }
        lines.last().append(item);
    }
    for (const QList<Item> &line : std::as_const(lines)) {
        // Starts one gap below zero because the loop adds a gap after every item, the last
        // included: 120 and 100 give 229, and lines of the user's messages end exactly at the
        // margin.
        int total = -metaGap;
        for (const Item &item : line)
            total += item.width + metaGap;
        int x = user ? width - listMargin - total : listMargin + IosChatBubble::tailRoom;
        for (const Item &item : line) {
            const QRect rect(x, y, item.width, metaHeight);
            m_pieces.append({item.kind, rect, item.text, {}, item.enabled});
            if (item.kind == Piece::Kind::copy)
                m_areas.append({rect, {Hit::Kind::copy, {}, -1}});
            else if (item.kind == Piece::Kind::speak && item.enabled)
                m_areas.append({rect, {Hit::Kind::speak, {}, -1}});
            x += item.width + metaGap;
        }
        y += metaHeight + 2;
    }
    // Takes off the space meant for between lines. A single line thus adds metaTop + metaHeight,
    // the same as heightHint() reckons with.
    y -= 2;
}

// Follows a change of speech without a new layout, since the button's place and size do not depend
// on it. Returns whether the speaker looks or acts differently, so that the caller knows if a
// repaint is due. A row that is stale or has no speaker is left for height().
bool ChatMessageRow::updateSpeech(const Environment &environment)
{
    if (!measured() || !m_parts.speech)
        return false;
    const ChatMessageMeta info = meta(environment);
    const bool pressable = info.speechEnabled && info.speechState != SpeechPlaybackState::loading;
    if (pressable == m_parts.speechPressable && info.speechState == m_speechState)
        return false;
    m_parts.speechPressable = pressable;
    m_speechState = info.speechState;
    // The old area is removed before the loop may add a new one, so that the button never has two
    // and loses its area when it can no longer be pressed.
    m_areas.removeIf([](const Area &area) { return area.hit.kind == Hit::Kind::speak; });
    for (Piece &piece : m_pieces) {
        if (piece.kind != Piece::Kind::speak)
            continue;
        piece.enabled = pressable;
        if (pressable)
            m_areas.append({piece.rect, {Hit::Kind::speak, {}, -1}});
    }
    return true;
}

std::optional<QRect> ChatMessageRow::speakerRect() const
{
    for (const Piece &piece : m_pieces) {
        if (piece.kind == Piece::Kind::speak)
            return piece.rect;
    }
    return std::nullopt;
}

// Draws the last layout without changing it. The clip is in the row's coordinates, like the
// pieces, and what lies outside it is skipped. Colours are fetched at each call, while text and
// rectangles come from the layout.
void ChatMessageRow::paint(QPainter &painter, const QRect &clip, const Environment &environment) const
{
    const IosColors colors = IosColors::current();
    const bool user = isUser();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // The bubble with its tail.
    const QRectF body = QRectF(m_bubble).adjusted(user ? 0 : IosChatBubble::tailRoom, 0,
                                                  user ? -IosChatBubble::tailRoom : 0, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(user ? colors.userBubble() : colors.assistantBubble());
    // Only the part in view is filled: a long reply's whole shape would be
    // rasterised at every paint. Its cut corners lie outside the clip.
    const QRectF visible = QRectF(clip).adjusted(0, -12, 0, 12);
    painter.drawRoundedRect(
        QRectF(body.left(), std::max(body.top(), visible.top()), body.width(),
               std::min(body.bottom(), visible.bottom()) - std::max(body.top(), visible.top())),
        6, 6);
    // A square of 8 whose centre lies 1 pixel inside the body's edge. Turned by 45 degrees it
    // reaches about 5.7 from its centre, so its tip stands out by about 4.7, within the colour of
    // the bubble.
    const QRectF tail(user ? body.right() + 3 - 8 : body.left() - 3, body.top() + 16, 8, 8);
    painter.save();
    painter.translate(tail.center());
    painter.rotate(45);
    painter.drawRect(QRectF(-4, -4, 8, 8));
    painter.restore();

    if (!m_message.content.isEmpty() && m_content.intersects(clip)) {
        // Stays at 0, 0 unless the selection belongs to this stored message; equal ends mean no
        // selection in the checks below.
        std::pair<int, int> chosen;
        if (environment.selection && environment.selection->messageId == m_message.id && !m_live)
            chosen = {environment.selection->anchor, environment.selection->focus};
        QTextCharFormat selected;
        if (chosen.first != chosen.second) {
            QColor shade = colors.blue();
            shade.setAlphaF(colors.dark() ? 0.45f : 0.28f);
            selected.setBackground(shade);
            // The layout draws a chosen list item's number in this colour alone.
            selected.setForeground(user ? colors.userBubbleText() : colors.label());
        }
        // The painter is moved to the corner of m_content, so the clip has to be moved the
        // opposite way to fit the documents' own coordinates.
        const QRectF inside(clip.translated(-m_content.topLeft()));
        painter.save();
        painter.translate(m_content.topLeft());
        if (user && m_userText) {
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = inside;
            // The text colour is given at each paint instead of being stored in the document, so a
            // change of colours needs no new document for the user's text.
            context.palette.setColor(QPalette::Text, colors.userBubbleText());
            if (chosen.first != chosen.second)
                context.selections = textColumn().selectionsIn(0, chosen.first, chosen.second, selected);
            m_userText->documentLayout()->draw(&painter, context);
        } else if (m_markdown) {
            m_markdown->draw(&painter, inside, colors.label(), chosen, selected);
        }
        painter.restore();
    }

    const QFont small = smallFont(m_font);
    const QFont entries = sized(m_font, 14);
    // Attachment pieces follow the message's attachments in order.
    qsizetype attachment = 0;
    for (const Piece &piece : m_pieces) {
        // Counted before the clip test, so that tiles out of view count too: with the first tile
        // scrolled away, the second still reaches 2 and reads attachment 1.
        if (piece.kind == Piece::Kind::attachment)
            ++attachment;
        if (!piece.rect.intersects(clip))
            continue;
        switch (piece.kind) {
        case Piece::Kind::attachment: {
            const ChatAttachment &file = m_message.attachments.at(attachment - 1);
            const QImage thumbnail = file.mimeType.startsWith(u"image/") && environment.thumbnail
                                         ? environment.thumbnail(file)
                                         : QImage();
            ChatAttachments::paintTile(painter, piece.rect, file, thumbnail, m_font, false);
            break;
        }
        case Piece::Kind::status: {
            // The spinner turns with the time the status shows, which ticks
            // while the reply runs.
            const int phase = int(m_status.elapsedMs / spinnerStepMs % 12);
            kitPainting::paintActivityIndicator(
                painter, QPointF(piece.rect.left() + spinnerExtent / 2.0, piece.rect.center().y() + 0.5),
                spinnerExtent, phase, colors.secondary());
            painter.setPen(colors.secondary());
            painter.setFont(small);
            painter.drawText(piece.rect.adjusted(statusTextLeft, 0, 0, 0),
                             Qt::AlignVCenter | Qt::AlignLeft, piece.text);
            break;
        }
        case Piece::Kind::note:
            painter.setPen(colors.secondary());
            painter.setFont(small);
            painter.drawText(piece.rect, Qt::TextWordWrap, piece.text);
            break;
        case Piece::Kind::knowledgeHeader:
        case Piece::Kind::searchHeader: {
            painter.setPen(colors.blue());
            painter.setFont(entries);
            int x = piece.rect.left();
            if (piece.kind == Piece::Kind::searchHeader) {
                // A globe.
                const QRectF globe(x + 1, piece.rect.center().y() - 6, 12, 12);
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(colors.blue(), 1.2));
                painter.drawEllipse(globe);
                painter.drawEllipse(globe.adjusted(3.5, 0, -3.5, 0));
                painter.drawLine(QPointF(globe.left(), globe.center().y()),
                                 QPointF(globe.right(), globe.center().y()));
                x += 20;
            }
            const QRect text(x, piece.rect.top(), piece.rect.right() - x - 16, piece.rect.height());
            painter.setPen(colors.blue());
            painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, piece.text);
            // The chevron: up when expanded.
            const qreal cx = piece.rect.right() - 7;
            const qreal cy = piece.rect.center().y() + 0.5;
            // The sign of d flips the chevron: at -2.5 its ends lie below the centre and the
            // middle above, pointing up; at 2.5 the reverse.
            const qreal d = piece.enabled ? -2.5 : 2.5;
            painter.setPen(QPen(colors.blue(), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(
                QPolygonF{QPointF(cx - 4, cy - d), QPointF(cx, cy + d), QPointF(cx + 4, cy - d)});
            break;
        }
        case Piece::Kind::knowledgeEntry:
            painter.setPen(colors.blue());
            painter.setFont(entries);
            painter.drawText(piece.rect, Qt::AlignVCenter | Qt::AlignLeft, piece.text);
            break;
        case Piece::Kind::searchEntry: {
            painter.setFont(entries);
            painter.setPen(colors.blue());
            const QFontMetrics metrics(entries);
            // Undoes the sum made in layoutSources(); the host line then starts 2 below the title,
            // leaving 2 under it.
            const int titleHeight = piece.rect.height() - QFontMetrics(small).height() - 4;
            painter.drawText(QRect(piece.rect.left(), piece.rect.top(), piece.rect.width(), titleHeight),
                             Qt::TextWordWrap, piece.text);
            painter.setFont(small);
            painter.setPen(colors.secondary());
            painter.drawText(QRect(piece.rect.left(), piece.rect.top() + titleHeight + 2,
                                   piece.rect.width(), QFontMetrics(small).height()),
                             Qt::AlignLeft, piece.detail);
            break;
        }
        case Piece::Kind::provider: {
            ProviderBadge::paint(
                painter, QPointF(piece.rect.left(), piece.rect.center().y() - badgeSize / 2.0 + 0.5),
                badgeSize, m_message.providerName.value_or(QString()), m_message.providerPresetId);
            QColor ink = colors.label();
            ink.setAlphaF(0.75);
            painter.setPen(ink);
            painter.setFont(sized(m_font, 12, QFont::Medium));
            painter.drawText(piece.rect.adjusted(badgeSize + 4, 0, 0, 0),
                             Qt::AlignVCenter | Qt::AlignLeft, piece.text);
            break;
        }
        case Piece::Kind::model: {
            QColor ink = colors.label();
            ink.setAlphaF(0.75);
            painter.setPen(ink);
            painter.setFont(sized(m_font, 12, QFont::Medium));
            painter.drawText(piece.rect, Qt::AlignVCenter | Qt::AlignLeft, piece.text);
            break;
        }
        case Piece::Kind::text:
            painter.setPen(colors.secondary());
            painter.setFont(small);
            painter.drawText(piece.rect, Qt::AlignVCenter | Qt::AlignLeft, piece.text);
            break;
        case Piece::Kind::copy:
            painter.setPen(QPen(colors.separator(), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(piece.rect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
            drawCopyIcon(painter, piece.rect, colors.secondary());
            break;
        case Piece::Kind::speak: {
            // While the speech is being made, the ring takes the place of the speaker inside the
            // same button rectangle.
            if (m_speechState == SpeechPlaybackState::loading) {
                drawSpeechActivity(painter, piece.rect, colors.secondary(),
                                   environment.speechAnimationMs);
                break;
            }
            const bool playing = m_speechState == SpeechPlaybackState::playing;
            QColor ink = playing ? colors.blue() : colors.secondary();
            if (playing)
                ink.setAlphaF(speakerOpacity(environment.speechAnimationMs));
            else if (!piece.enabled)
                ink.setAlphaF(0.4);
            drawSpeakerIcon(painter, piece.rect, ink);
            break;
        }
        }
    }
    painter.restore();
}

// What a press at this point of the row would reach. Areas are tried first, links in a reply's
// text after them; the user's text has no markdown stack and so no links.
std::optional<ChatMessageRow::Hit> ChatMessageRow::hitAt(QPoint point) const
{
    for (const Area &area : m_areas) {
        if (area.rect.contains(point))
            return area.hit;
    }
    if (m_markdown && m_content.contains(point)) {
        // The stack works from its own corner, so the point is made relative to m_content.
        const QString link = m_markdown->linkAt(QPointF(point - m_content.topLeft()));
        if (!link.isEmpty())
            return Hit{Hit::Kind::link, link, -1};
    }
    return std::nullopt;
}

// The documents of the shown text as one run of positions. Empty when no document exists, as
// before the first layout or after release(). m_userText goes on owning its document, so a column
// made from it should not be kept past the next change of the row.
TextColumn ChatMessageRow::textColumn() const
{
    if (m_markdown)
        return m_markdown->column();
    TextColumn text;
    if (m_userText)
        text.add(m_userText.get(), 0);
    return text;
}

bool ChatMessageRow::onText(QPoint point) const
{
    // m_content keeps its old rectangle when the row turns stale, so the width is checked before
    // the rectangle is trusted.
    return m_width >= 0 && !m_message.content.isEmpty() && m_content.contains(point);
}

// Unlike onText(), this also takes points outside m_content. It gives nothing for a stale row, an
// empty message or one without a document.
std::optional<int> ChatMessageRow::textPositionAt(QPoint point) const
{
    if (m_width < 0 || m_message.content.isEmpty())
        return std::nullopt;
    const TextColumn text = textColumn();
    if (text.isEmpty())
        return std::nullopt;
    return text.positionAt(QPointF(point - m_content.topLeft()));
}

std::pair<int, int> ChatMessageRow::wordAt(int position) const
{
    return textColumn().wordAt(position);
}

QString ChatMessageRow::textBetween(int from, int to) const
{
    return textColumn().textBetween(from, to);
}

// The index tells entries of the same kind apart; areas that exist once, such as the headers and
// the copy button, have -1.
std::optional<QRect> ChatMessageRow::areaOf(Hit::Kind kind, int index) const
{
    for (const Area &area : m_areas) {
        if (area.hit.kind == kind && area.hit.index == index)
            return area.rect;
    }
    return std::nullopt;
}

// Reads the pieces, not the message, so it gives the texts as laid out: cut where they were cut,
// and with entries only for expanded lists.
QStringList ChatMessageRow::sourceTexts() const
{
    QStringList texts;
    for (const Piece &piece : m_pieces) {
        switch (piece.kind) {
        case Piece::Kind::knowledgeHeader:
        case Piece::Kind::knowledgeEntry:
        case Piece::Kind::searchHeader:
            texts << piece.text;
            break;
        case Piece::Kind::searchEntry:
            // The line break put in when a long title was cut becomes a space, and the host
            // follows after a bar, as in "1. Title|host".
            texts << QString(piece.text).replace(u'\n', u' ') + u'|' + piece.detail;
            break;
        default:
            break;
        }
    }
    return texts;
}

} // namespace talvane
