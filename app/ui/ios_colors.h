#pragma once

#include "core/app_preferences.h"

#include <QColor>

namespace talvane {

/// The colours of the visual kit for one colour skin and brightness. Widgets
/// take `IosColors::current()` each time they paint and never keep a colour,
/// so a change of skin or appearance recolours them at their next repaint.
class IosColors final
{
public:
    IosColors(AppSkin skin, bool dark);

    /// The colours of the skin and brightness that the preferences hold now.
    [[nodiscard]] static IosColors current();

    [[nodiscard]] AppSkin skin() const { return m_skin; }
    [[nodiscard]] bool wechat() const { return m_skin == AppSkin::wechat; }
    [[nodiscard]] bool dark() const { return m_dark; }

    /// The accent: buttons, links, indicators, the themes' primary colour.
    [[nodiscard]] QColor blue() const;
    [[nodiscard]] QColor background() const;
    [[nodiscard]] QColor surface() const;
    [[nodiscard]] QColor chatChrome() const;
    [[nodiscard]] QColor label() const;
    [[nodiscard]] QColor secondary() const;
    [[nodiscard]] QColor separator() const;
    [[nodiscard]] QColor destructive() const;
    [[nodiscard]] QColor assistant() const;
    [[nodiscard]] QColor onAccent() const;
    [[nodiscard]] QColor errorSurface() const;
    [[nodiscard]] QColor userBubble() const;
    [[nodiscard]] QColor assistantBubble() const;
    [[nodiscard]] QColor userBubbleText() const;
    /// The fills of disabled filled and plain buttons (translucent greys).
    [[nodiscard]] QColor tertiaryFill() const;
    [[nodiscard]] QColor quaternaryFill() const;

    /// `top` at its own alpha laid over the opaque `bottom` (source-over).
    [[nodiscard]] static QColor composite(QColor top, QColor bottom);

private:
    AppSkin m_skin;
    bool m_dark;
};

/// One colour of the kit, named by its accessor, so that a widget can be told
/// which colour to use without holding the colour itself.
using IosColorRole = QColor (IosColors::*)() const;

} // namespace talvane
