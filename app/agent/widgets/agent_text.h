#pragma once

#include "ui/ios_label.h"

#include <QLabel>

namespace talvane {

/// A selectable, wrapped plain text of the agent pages in a kit text style;
/// its colour follows the kit at every paint. The text is shown as given
/// (never as rich text). Link texts derive from it.
class AgentText : public QLabel
{
    Q_OBJECT

public:
    AgentText(const QString &text, IosTextStyle style, QWidget *parent = nullptr);

    /// One line: the height follows the width (heightForWidth), not the
    /// narrow width at which a wrapped label would otherwise ask to be laid out.
    [[nodiscard]] QSize minimumSizeHint() const override;
    /// The text on as few lines as fit in 640.
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    IosTextStyle m_style;
};

} // namespace talvane
