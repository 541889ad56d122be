/*
 * Styles a flat push button to look like a text link. The font is set once, while the colours are
 * written into a style sheet that restyle() rebuilds whenever the preferences change.
 */
#include "agent/widgets/agent_link_button.h"

#include "core/app_preferences.h"
#include "ui/ios_colors.h"

using namespace Qt::StringLiterals;

namespace talvane {

AgentLinkButton::AgentLinkButton(const QString &name, int pixelSize, bool semibold, QWidget *parent)
    : QPushButton(parent)
{
    setObjectName(name);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    QFont font = this->font();
    font.setPixelSize(pixelSize);
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    setFont(font);
    connect(&AppPreferences::instance(), &AppPreferences::changed, this, &AgentLinkButton::restyle);
    // The signal reports only later changes, so the first style has to be applied here.
    restyle();
}

void AgentLinkButton::restyle()
{
    const IosColors colors = IosColors::current();
    // The sheet holds fixed colour names, not references, which is why a change of appearance
    // needs a new one.
    setStyleSheet(
        u"QPushButton { border: none; background: transparent; padding: 3px 0px; text-align: left;"
        " color: %1; } QPushButton:disabled { color: %2; }"_s.arg(colors.blue().name(),
                                                                  colors.secondary().name()));
}

} // namespace talvane
