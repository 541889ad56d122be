/*
 * Maps a skin and a brightness to concrete colours. An instance is a small value built from the
 * preferences, and each accessor picks its colour from the two fields when called, so nothing is
 * cached. Most roles depend on brightness alone; the accent follows the skin, and the chat and
 * page backgrounds have their own values for one skin.
 */
#include "ui/ios_colors.h"

#include <cmath>

namespace talvane {

namespace {

QColor argb(QRgb value)
{
    // fromRgba keeps the alpha byte, which the plain QColor(QRgb) constructor would drop.
    return QColor::fromRgba(value);
}

QRgb darkAccent(AppSkin skin)
{
    switch (skin) {
    case AppSkin::blue:
        return 0xFF0A84FF;
    case AppSkin::teal:
        return 0xFF38C8B5;
    case AppSkin::wechat:
        return 0xFF07C160;
    case AppSkin::violet:
        return 0xFFAF8DF5;
    }
    // Reached just for a value outside the enumerators; it falls back to the blue skin's accent.
    return 0xFF0A84FF;
}

} // namespace

IosColors::IosColors(AppSkin skin, bool dark) : m_skin(skin), m_dark(dark) {}

IosColors IosColors::current()
{
    const AppPreferences &preferences = AppPreferences::instance();
    return IosColors(preferences.skin(), preferences.dark());
}

QColor IosColors::blue() const
{
    return argb(m_dark ? darkAccent(m_skin) : appSkinLightAccent(m_skin));
}

QColor IosColors::background() const
{
    if (wechat())
        return argb(m_dark ? 0xFF111111 : 0xFFEDEDED);
    return argb(m_dark ? 0xFF000000 : 0xFFF2F2F7);
}

QColor IosColors::surface() const
{
    return argb(m_dark ? 0xFF1C1C1E : 0xFFFFFFFF);
}

QColor IosColors::chatChrome() const
{
    if (wechat())
        return argb(m_dark ? 0xFF1E1E1E : 0xFFF7F7F7);
    return argb(m_dark ? 0xFF1C1C1E : 0xFFFFFFFF);
}

QColor IosColors::label() const
{
    return argb(m_dark ? 0xFFF5F5F7 : 0xFF1C1C1E);
}
QColor IosColors::secondary() const
{
    return argb(m_dark ? 0xFFAEAEB2 : 0xFF8E8E93);
}
QColor IosColors::separator() const
{
    return argb(m_dark ? 0xFF38383A : 0xFFE5E5EA);
}
QColor IosColors::destructive() const
{
    return argb(m_dark ? 0xFFFF453A : 0xFFFF3B30);
}
QColor IosColors::assistant() const
{
    return argb(m_dark ? 0xFF2C2C2E : 0xFFE9E9EB);
}
QColor IosColors::onAccent() const
{
    return argb(m_dark ? 0xFF000000 : 0xFFFFFFFF);
}
QColor IosColors::errorSurface() const
{
    return argb(m_dark ? 0xFF3D2223 : 0xFFFFE9E8);
}

// The tint is flattened to an opaque colour, so the bubble looks the same over any chat
// background. For the dark blue skin, 0A84FF at 0.24 over 2C2C2E gives red 10 * 0.24 + 44 * 0.76 =
// 35.84, so 36, and in all 244160.
QColor IosColors::userBubble() const
{
    if (wechat())
        return argb(m_dark ? 0xFF2C8C49 : 0xFF95EC69);
    QColor accent = blue();
    accent.setAlphaF(m_dark ? 0.24f : 0.14f);
    return composite(accent, argb(m_dark ? 0xFF2C2C2E : 0xFFFFFFFF));
}

QColor IosColors::assistantBubble() const
{
    if (wechat())
        return argb(m_dark ? 0xFF1C1C1E : 0xFFFFFFFF);
    return argb(m_dark ? 0xFF2C2C2E : 0xFFE9E9EB);
}

QColor IosColors::userBubbleText() const
{
    if (wechat())
        return argb(m_dark ? 0xFFFFFFFF : 0xFF111111);
    return argb(m_dark ? 0xFFF5F5F7 : 0xFF1C1C1E);
}

QColor IosColors::tertiaryFill() const
{
    // Alpha 61 of 255 is about 24 percent and 31 about 12, so what lies beneath shows through.
    return m_dark ? QColor(118, 118, 128, 61) : QColor(118, 118, 128, 31);
}
QColor IosColors::quaternaryFill() const
{
    return m_dark ? QColor(118, 118, 128, 46) : QColor(116, 116, 128, 20);
}

// The alpha of `bottom` is not read and the result is opaque, so a translucent `bottom` would be
// treated as solid.
QColor IosColors::composite(QColor top, QColor bottom)
{
    const double a = top.alphaF();
    const auto mix = [a](int over, int under) { return int(std::lround(over * a + under * (1.0 - a))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                  mix(top.blue(), bottom.blue()));
}

} // namespace talvane
