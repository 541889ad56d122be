#pragma once

#include <QPushButton>

namespace talvane {

/// A borderless text button of the agent's card: its text in the accent
/// colour (grey while disabled), left-aligned with the text around it, at a
/// pixel size; it follows the kit's colours when the appearance changes.
class AgentLinkButton final : public QPushButton
{
    Q_OBJECT

public:
    AgentLinkButton(const QString &name, int pixelSize, bool semibold = false,
                    QWidget *parent = nullptr);

private:
    void restyle();
};

} // namespace talvane
