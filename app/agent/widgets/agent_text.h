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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    IosTextStyle m_style;
};

} // namespace talvane
