#pragma once

#include <QAbstractButton>

namespace talvane {

/// The bar over the message list of a chat that belongs to a project: the
/// full width of the chat column, a folder icon, the project's name on one
/// line (cut with an ellipsis when it does not fit) and a chevron, all in the
/// accent. Clicking it opens the project; it is dimmed while disabled.
class ChatProjectBar final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int barHeight = 36;

    explicit ChatProjectBar(QWidget *parent = nullptr);

    /// The name as painted: elided to the room between icon and chevron.
    [[nodiscard]] QString shownName() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] QRectF nameRect() const;
};

} // namespace talvane
