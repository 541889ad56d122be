#pragma once

#include "chat/attachment_thumbnails.h"
#include "chat/chat_scroll_position.h"
#include "chat/widgets/chat_message_row.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <memory>
#include <optional>
#include <vector>

namespace talvane {

class ChatAgentCard;
class ChatHomeState;
struct AgentTask;
struct KnowledgeSource;

/// The chat's message list: the open topic's stored messages as painted rows
/// (ChatMessageRow: the bubble with the user's text or the reply's Markdown,
/// the sources under a reply and the information line), then the reply in
/// progress, or a finished reply that could not be stored, as a live row.
/// Only the rows in view (and near the end while the list follows the newest
/// message) are parsed and laid out; the others are placed by a height
/// estimated from their text until they come into view, and the row at the
/// top of the view stays in place as estimates become real. A laid-out row
/// keeps its parsed Markdown and its layout per width until it is far out of
/// view, and then only its height. While a reply streams in, its row is re-parsed
/// from its last unfinished block and laid out at most once per frame;
/// nothing else is measured again.
///
/// It is the scroll position of the state's scroll controller and reports to
/// it every scroll a user makes: dragging the scroll bar, the wheel, the
/// touchpad and the scrolling keys. Dragging over a stored message's text (or
/// double-clicking a word) chooses part of it, which Ctrl+C copies and which
/// is the primary selection where the desktop has one; a choice stays within
/// its message, and dragging it past the top or bottom scrolls the list. Links, copy buttons, knowledge
/// sources and attachment tiles are handed on through signals; the list opens nothing itself. A speaker
/// control starts or stops reading its reply aloud through the state. Image tiles show thumbnails
/// decoded once in a worker and kept by stored file; a row is painted again when its thumbnail comes.
///
/// Under a message that has agent tasks stand their cards (ChatAgentCard), the
/// only widgets of the list: one per task id, kept while the task is shown so
/// that its progress list and action bar keep their state, placed with the
/// rows and moved with them as the list scrolls. Their actions go to the state.
class ChatMessageList final : public QAbstractScrollArea, public ChatScrollPosition
{
    Q_OBJECT

public:
    /// Quiet time after a wheel or key scroll that ends the user's scroll.
    static constexpr int userScrollSettleMs = 150;
    /// Longest wait between two refreshes of the live row while text streams in: one frame,
    /// unless the last refresh took more than a third of that.
    static constexpr int liveRefreshMs = 33;
    /// Frame time of the speaker control's animation while a reply is read.
    static constexpr int speechFrameMs = 40;
    /// Frame time of the scrolling while a choice of text is dragged past the
    /// top or the bottom of the list.
    static constexpr int selectScrollMs = 30;

    explicit ChatMessageList(ChatHomeState &state, QWidget *parent = nullptr);
    ~ChatMessageList() override;

    [[nodiscard]] double offset() const override;
    [[nodiscard]] double maxOffset() const override;
    void jumpTo(double offset) override;

    /// Rows measured so far (for tests: a streamed piece measures none).
    [[nodiscard]] int measuredRows() const { return m_measuredRows; }
    /// The stored rows, in order.
    [[nodiscard]] int rowCount() const { return int(m_rows.size()); }
    [[nodiscard]] ChatMessageRow &row(int index) { return *m_rows[index]; }
    /// The live row (reply in progress or unsaved reply), or null when none shows.
    [[nodiscard]] ChatMessageRow *liveRow() const { return m_live.get(); }
    [[nodiscard]] QString liveText() const;
    /// The row of the stored message `messageId` in list offsets, if shown.
    [[nodiscard]] std::optional<QRectF> messageRow(qint64 messageId) const;
    /// The top of row `index` (rowCount() for the live row) in list coordinates.
    [[nodiscard]] int rowTop(int index) const { return m_tops.value(index); }
    /// Applies a pending live refresh now.
    void flushLive() { refreshLive(); }
    /// The text chosen with the mouse, as plain text; empty when none is.
    [[nodiscard]] QString selectedText() const;
    /// The agent cards under the stored message `messageId`, oldest task first.
    [[nodiscard]] QList<ChatAgentCard *> agentCards(qint64 messageId) const;

Q_SIGNALS:
    /// A link of a reply or a web source was pressed.
    void linkActivated(const QString &href);
    /// A message's copy button was pressed; `isMarkdown` for replies.
    void copyRequested(const QString &text, bool isMarkdown);
    /// A knowledge source under a reply was pressed.
    void knowledgeSourceActivated(const KnowledgeSource &source);
    /// An attachment's tile inside a message was pressed.
    void attachmentActivated(const ChatAttachment &attachment);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    /// Names the copy and speaker controls in a tool tip.
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct HitAt;

    void stateChanged();
    /// Takes the state's read-aloud state into the rows; true when the rows
    /// are to be laid out again (the speaker controls came or went).
    bool syncSpeech();
    /// Repaints the speaker control of the message being read (its animation).
    void repaintSpeaker();
    /// The speaker control of the message being read, in viewport coordinates.
    [[nodiscard]] std::optional<QRect> readingSpeaker() const;
    void reloadRows();
    /// Lays the rows out again (only those whose layout was forgotten) and
    /// repaints the list, or with `onlyLiveChanged` marks only what changed
    /// in the live row for `paintDirty`.
    void relayout(bool onlyLiveChanged = false);
    /// Places the rows from their heights (estimates for rows not laid out)
    /// and sets the scroll range.
    void placeRows();
    /// Lays out the rows in and near the view (and near the end while the
    /// list follows the newest message), keeping the view's top row where it
    /// was, and releases rows far out of view. Returns whether a height changed.
    bool measureInView();
    void setEstimateMetrics();
    void paintDirty();
    void refreshLive();
    /// Creates, updates and drops the agent cards from the state's tasks;
    /// returns whether a card came, went or changed its height.
    bool refreshCards();
    [[nodiscard]] int cardWidth() const;
    /// Puts the cards where `placeRows` placed them, for the current scroll.
    void positionCards();
    void restyleIfNeeded();
    void invalidateRows();
    void userScrolled();
    /// The stored row at `y` (list coordinates), when the rows are placed.
    [[nodiscard]] std::optional<qsizetype> storedRowAt(int y) const;
    [[nodiscard]] std::optional<HitAt> hitAt(QPoint viewportPoint) const;
    /// The stored row of the chosen text's message, when one is chosen and shown.
    [[nodiscard]] std::optional<qsizetype> chosenRow() const;
    /// The stored row under `viewportPoint` when the point lies on its text,
    /// with the point in row coordinates.
    [[nodiscard]] std::optional<std::pair<ChatMessageRow *, QPoint>> textAt(QPoint viewportPoint) const;
    /// Chooses text from a press at `viewportPoint`: the word there with
    /// `word`, else nothing yet (a drag extends it); a press beside any text
    /// drops the choice.
    void beginSelection(QPoint viewportPoint, bool word);
    /// Moves the chosen text's loose end to the point of its message nearest
    /// to `viewportPoint`.
    void extendSelection(QPoint viewportPoint);
    /// Drops the chosen text when its message is no longer shown.
    void keepSelectionShown();
    void activate(const HitAt &hit);

    ChatHomeState &m_state;
    std::vector<std::unique_ptr<ChatMessageRow>> m_rows;
    std::unique_ptr<ChatMessageRow> m_live;
    /// The live row of a reply that just ended, until its stored message comes.
    std::unique_ptr<ChatMessageRow> m_retired;
    /// The top of each row, then of the live row, then the end.
    QVector<int> m_tops;
    QSet<QString> m_expanded;
    /// The agent cards by task id, and by the message they stand under.
    QHash<QString, ChatAgentCard *> m_cards;
    QHash<qint64, QList<ChatAgentCard *>> m_cardsUnder;
    /// Each placed card's top in list coordinates and its height.
    QList<std::pair<ChatAgentCard *, QRect>> m_cardPlaces;
    /// A card asked for a new layout: the rows are placed again once.
    bool m_cardsRelayoutQueued = false;
    ChatMessageRow::Environment m_environment;
    AttachmentThumbnails m_thumbnails;
    const void *m_messagesData = nullptr;
    qsizetype m_messagesSize = -1;
    int m_measuredRows = 0;
    bool m_dark = false;
    int m_skin = -1;
    QTimer m_liveTimer;
    QTimer m_userScrollTimer;
    /// Scrolls while a choice is dragged beyond the list, toward the last point.
    QTimer m_selectScrollTimer;
    QPoint m_selectPoint;
    /// Drives the animation of the message being read while not idle.
    QTimer m_speechTimer;
    QElapsedTimer m_speechClock;
    bool m_userScrolling = false;
    bool m_measuring = false;
    /// The scroll bar was at its maximum after its last change.
    bool m_atEnd = true;
    QString m_pressed;
    /// The left button is down after a press on text: moves extend the choice.
    bool m_selecting = false;
    /// The list-coordinate top of what changed and is not yet repainted.
    std::optional<int> m_dirtyFrom;
};

} // namespace talvane
