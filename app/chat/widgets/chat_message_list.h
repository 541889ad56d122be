#pragma once

#include "chat/chat_scroll_position.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QTimer>
#include <QVector>

#include <optional>

class QLabel;

namespace talvane {

class ChatHomeState;
class IosChatBubble;

/// The chat's message list: the open topic's stored messages painted as
/// bubbles (rows, not widgets, each measured once per width, and only the rows
/// in view are painted), then the reply in progress, or a finished reply that
/// could not be stored, as a live bubble with selectable text.
///
/// It is the scroll position of the state's scroll controller and reports to
/// it every scroll a user makes: dragging the scroll bar, the wheel, the
/// touchpad and the scrolling keys.
class ChatMessageList final : public QAbstractScrollArea, public ChatScrollPosition
{
    Q_OBJECT

public:
    /// Quiet time after a wheel or key scroll that ends the user's scroll.
    static constexpr int userScrollSettleMs = 150;
    /// Longest wait between two refreshes of the live bubble while text streams in.
    static constexpr int liveRefreshMs = 50;

    explicit ChatMessageList(ChatHomeState &state, QWidget *parent = nullptr);
    ~ChatMessageList() override;

    [[nodiscard]] double offset() const override;
    [[nodiscard]] double maxOffset() const override;
    void jumpTo(double offset) override;

    /// Rows measured so far (for tests: a streamed piece measures none).
    [[nodiscard]] int measuredRows() const { return m_measuredRows; }
    /// The live bubble (reply in progress or unsaved reply), or none.
    [[nodiscard]] IosChatBubble *liveBubble() const { return m_live; }
    [[nodiscard]] QString liveText() const;
    /// The row of the stored message `messageId` in list offsets, if shown.
    [[nodiscard]] std::optional<QRectF> messageRow(qint64 messageId) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct Row
    {
        bool user = false;
        QString text;
        int height = -1;
        /// The bubble's width: as wide as its text needs, at most bubbleWidth().
        int width = 0;
    };

    void stateChanged();
    void reloadRows();
    void relayout();
    void refreshLive();
    void userScrolled();
    [[nodiscard]] int bubbleWidth() const;
    [[nodiscard]] int measure(Row &row) const;
    /// The text's bounds when wrapped within the widest bubble.
    [[nodiscard]] QRect textBounds(const QString &text) const;
    [[nodiscard]] QRect textRect(const Row &row, int top) const;

    ChatHomeState &m_state;
    QList<Row> m_rows;
    /// The top of each row, then the end of the last one.
    QVector<int> m_tops;
    const void *m_messagesData = nullptr;
    qsizetype m_messagesSize = -1;
    int m_measuredWidth = -1;
    int m_measuredRows = 0;
    IosChatBubble *m_live = nullptr;
    QLabel *m_liveLabel = nullptr;
    QTimer m_liveTimer;
    QTimer m_userScrollTimer;
    bool m_userScrolling = false;
};

} // namespace talvane
