#pragma once

#include <QAbstractButton>

namespace talvane {

/// The round button in the lower right corner of the message list that brings
/// the list back to the newest message: 44 by 44, a down arrow in the accent
/// on the kit's surface with a soft shadow, so it stays readable over any
/// message it floats above.
class ChatReturnLatestButton final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int extent = 44;

    explicit ChatReturnLatestButton(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return {extent, extent}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace talvane
