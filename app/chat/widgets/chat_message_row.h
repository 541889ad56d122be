#pragma once

#include "chat/chat_message_meta.h"
#include "core/chat_message.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QTextDocument;

namespace talvane {

class MarkdownStack;
class TextColumn;

/// One message of the chat's message list, painted rather than built from
/// widgets: the bubble (the user's text as typed, a reply as Markdown), the
/// attachments inside it, the knowledge and web sources under a reply, and
/// the information line under that. The reply in progress is the same row in
/// its live form: the loading status and the trimmed-history note instead of
/// the information line.
///
/// The row keeps its parsed Markdown and its layout for the last width asked;
/// `setContent` with a text that extends the previous one re-parses only the
/// unfinished end. Coordinates are the row's own (its top left is 0,0; it
/// spans the list's width). GUI thread only.
class ChatMessageRow final
{
public:
    /// Outer margins of the list and the space below each message.
    static constexpr int listMargin = 16;
    static constexpr int rowGap = 13;
    /// Bubbles take at most this share of the list's width, and at most maxBubbleWidth.
    static constexpr double bubbleShare = 0.86;
    static constexpr int maxBubbleWidth = 760;
    static constexpr int bodyPixelSize = 15;

    /// Part of a stored message's text chosen with the mouse: two positions
    /// of its text (see `textPositionAt`), in either order.
    struct TextSpan
    {
        qint64 messageId = 0;
        int anchor = 0;
        int focus = 0;
    };

    /// What the list shares with all its rows.
    struct Environment
    {
        QFont font;
        /// Keys of the source lists that are expanded ("sources_" + id or "live",
        /// "knowledge_" + id or "live").
        const QSet<QString> *expanded = nullptr;
        /// Whether the information line shows a field.
        std::function<bool(ChatInfoField)> shown;
        /// Read-aloud is offered (a speech service exists and the list has an action).
        bool canSpeak = false;
        std::optional<qint64> speakingMessageId;
        SpeechPlaybackState speechState = SpeechPlaybackState::idle;
        /// Milliseconds into the animation of the message being read: the
        /// turning activity mark while loading, the fading speaker while playing.
        qint64 speechAnimationMs = 0;
        /// The average advance and the line height of the body text, for
        /// estimating the height of rows not yet laid out.
        double estimatedCharWidth = 7.5;
        int estimatedLineHeight = 20;
        /// The thumbnail of an image attachment; null while it loads or when
        /// it cannot be had (the tile shows the photo icon).
        std::function<QImage(const ChatAttachment &)> thumbnail;
        /// The chosen text, painted in the row of its message.
        std::optional<TextSpan> selection;
    };

    /// The live form's extras.
    struct LiveStatus
    {
        bool showStatus = true;
        bool searching = false;
        bool trimmed = false;
        qint64 elapsedMs = 0;
    };

    /// What lies under a point of the row.
    struct Hit
    {
        enum class Kind {
            link,
            copy,
            speak,
            toggleSearch,
            toggleKnowledge,
            searchSource,
            knowledgeSource,
            attachment
        };
        Kind kind;
        /// The link's address (link, searchSource).
        QString target;
        /// The source's index (searchSource, knowledgeSource), the attachment's
        /// index in the message (attachment).
        int index = -1;
    };

    ChatMessageRow(ChatMessage message, bool live);
    ~ChatMessageRow();
    ChatMessageRow(ChatMessageRow &&) noexcept;
    ChatMessageRow &operator=(ChatMessageRow &&) noexcept;

    [[nodiscard]] const ChatMessage &message() const { return m_message; }
    [[nodiscard]] bool isUser() const { return m_message.role == QLatin1StringView("user"); }
    [[nodiscard]] bool live() const { return m_live; }
    /// "sources_" / "knowledge_" followed by the message id, or by "live".
    [[nodiscard]] QString sourcesKey() const;
    [[nodiscard]] QString knowledgeKey() const;

    /// Replaces the text; a text that extends the previous one re-parses
    /// only the unfinished end. Returns whether anything changed.
    bool setContent(const QString &content);
    void setSources(const QList<SearchSource> &search, const QList<KnowledgeSource> &knowledge);
    void setLiveStatus(LiveStatus status);
    [[nodiscard]] const LiveStatus &liveStatus() const { return m_status; }

    /// Forgets the layout (the look, a preference or the expanded lists changed).
    void invalidate();
    /// Forgets the parsed Markdown too (the colours changed).
    void restyle();
    /// Lays the row out for a list `width` wide (kept until the width or the
    /// row changes) and returns its height, the gap below included.
    int height(int width, const Environment &environment);
    [[nodiscard]] bool measured() const { return m_width >= 0; }
    /// Whether the row is laid out for a list `width` wide.
    [[nodiscard]] bool measuredAt(int width) const { return m_width == width; }
    /// The row's height at `width` without laying it out: its height when it
    /// was last laid out at that width, or else an estimate from the length
    /// of its text.
    int heightHint(int width, const Environment &environment);
    /// Drops the parsed Markdown and the layout (a row far out of view),
    /// keeping the height it had as its hint.
    void release();

    /// The row-local top of what the last layout changed: 0 when the whole
    /// row may have changed, below the reply's unchanged documents while it
    /// streams.
    [[nodiscard]] int changedTop() const { return m_changedTop; }
    /// The loading status line (live form), or an empty rectangle.
    [[nodiscard]] QRect statusRect() const;
    /// The text of the loading status line: what the reply waits for, " · "
    /// and the time since it began.
    [[nodiscard]] QString statusText() const;
    /// Turns the live row into the stored `message` it became, keeping its
    /// parsed Markdown when the text is the same.
    void becomeStored(const ChatMessage &message);

    /// Takes the read-aloud state of `environment` into the laid-out
    /// information line without laying it out again; true when the speaker
    /// control looks different now.
    bool updateSpeech(const Environment &environment);
    /// Where the speaker control lies, if shown.
    [[nodiscard]] std::optional<QRect> speakerRect() const;

    /// Whether `point` (row coordinates) lies on the message's text, as laid out.
    [[nodiscard]] bool onText(QPoint point) const;
    /// The position in the message's text nearest to `point` (row
    /// coordinates); none for a row without text or layout. Positions run
    /// through the text as shown: the user's text as typed, a reply's
    /// rendered Markdown.
    [[nodiscard]] std::optional<int> textPositionAt(QPoint point) const;
    /// The start and end of the word at `position`.
    [[nodiscard]] std::pair<int, int> wordAt(int position) const;
    /// The text shown between two positions (either order), as plain text.
    [[nodiscard]] QString textBetween(int from, int to) const;

    /// Paints the row laid out by `height` within `clip`.
    void paint(QPainter &painter, const QRect &clip, const Environment &environment) const;
    [[nodiscard]] std::optional<Hit> hitAt(QPoint point) const;

    /// The bubble's rectangle and the information line's parts, as laid out.
    [[nodiscard]] QRect bubbleRect() const { return m_bubble; }
    /// Where the message's text lies inside the bubble, as laid out.
    [[nodiscard]] QRect textRect() const { return m_content; }
    [[nodiscard]] const ChatMessageMeta::Parts &metaParts() const { return m_parts; }
    /// The plain text of the web and knowledge source entries as shown (for
    /// tests and accessibility), in order, headers first.
    [[nodiscard]] QStringList sourceTexts() const;
    /// Where the control that gives `kind` (and `index`) lies, if shown.
    [[nodiscard]] std::optional<QRect> areaOf(Hit::Kind kind, int index = -1) const;
    /// The reply's Markdown column; null for the user's messages and empty replies.
    [[nodiscard]] const MarkdownStack *markdown() const { return m_markdown.get(); }

private:
    struct Area
    {
        QRect rect;
        Hit hit;
    };
    struct Piece
    {
        enum class Kind {
            provider,
            model,
            text,
            copy,
            speak,
            status,
            note,
            attachment,
            searchHeader,
            searchEntry,
            knowledgeHeader,
            knowledgeEntry
        };
        Kind kind;
        QRect rect;
        QString text;
        /// A second line (the host of a web source).
        QString detail = {};
        bool enabled = true;
    };

    [[nodiscard]] ChatMessageMeta meta(const Environment &environment) const;
    /// The message's text as laid out, in content coordinates.
    [[nodiscard]] TextColumn textColumn() const;
    void layoutSources(int &y, int left, int width, const Environment &environment);
    void layoutMeta(int &y, int width, const Environment &environment);

    ChatMessage m_message;
    bool m_live = false;
    LiveStatus m_status;
    std::unique_ptr<MarkdownStack> m_markdown;
    /// The user's text, laid out.
    std::unique_ptr<QTextDocument> m_userText;
    int m_width = -1;
    int m_lastWidth = -1;
    int m_height = 0;
    int m_hintWidth = -1;
    int m_hintHeight = 0;
    int m_changedTop = 0;
    /// The visible character count of the content, once counted.
    mutable std::optional<qsizetype> m_characters;
    QRect m_bubble;
    QRect m_content;
    QFont m_font;
    ChatMessageMeta::Parts m_parts;
    SpeechPlaybackState m_speechState = SpeechPlaybackState::idle;
    QList<Piece> m_pieces;
    QList<Area> m_areas;
};

} // namespace talvane
