/*
 * Turns an icon name into a QIcon in two steps: iconPath picks a fragment of SVG shapes, and
 * providerIcon passes it to the kit's line-icon drawing. The fragments carry no svg element, size
 * or stroke settings of their own, so they rely on the kit for these. No state is kept here, so
 * each call looks its fragment up anew.
 */
#include "provider/widgets/provider_icons.h"

#include "ui/kit_painting.h"

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// The shapes on a 24 by 24 grid, stroked 2 wide with round ends.
QString iconPath(ProviderIcon icon)
{
    switch (icon) {
    case ProviderIcon::back:
        return u"<path d='M15 4.5 7.5 12 15 19.5'/>"_s;
    case ProviderIcon::more:
        // A dot has radius .6 and the stroke adds 1 outside it, so it shows about 3.2 units wide.
        return u"<circle cx='12' cy='12' r='9.5'/><circle cx='7.5' cy='12' r='.6' fill='#000'/>"
               u"<circle cx='12' cy='12' r='.6' fill='#000'/><circle cx='16.5' cy='12' r='.6' fill='#000'/>"_s;
    case ProviderIcon::qrCode:
        return u"<rect x='3.5' y='3.5' width='6.5' height='6.5' rx='1'/><rect x='14' y='3.5' "
               u"width='6.5' "
               u"height='6.5' rx='1'/><rect x='3.5' y='14' width='6.5' height='6.5' rx='1'/>"
               u"<path d='M14 14h2.5v2.5H14zM18 18h2.5v2.5H18zM14 20.5h1M20.5 14v1.5'/>"_s;
    case ProviderIcon::eye:
        return u"<path d='M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z'/><circle cx='12' cy='12' r='3'/>"_s;
    // Repeats the outline of the open eye and adds a slash from (3.5, 3.5) to (20.5, 20.5), so
    // switching between the two icons does not move the eye.
    case ProviderIcon::eyeOff:
        return u"<path d='M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z'/><circle cx='12' cy='12' "
               u"r='3'/>"
               u"<path d='M3.5 3.5l17 17'/>"_s;
    case ProviderIcon::link:
        return u"<path d='M10 14a4.5 4.5 0 0 0 6.4 0l3-3a4.5 4.5 0 0 0-6.4-6.4l-1.2 1.2'/>"
               u"<path d='M14 10a4.5 4.5 0 0 0-6.4 0l-3 3a4.5 4.5 0 0 0 6.4 6.4l1.2-1.2'/>"_s;
    case ProviderIcon::quote:
        return u"<path d='M10 7H6.5A1.5 1.5 0 0 0 5 8.5V12h5V7zM10 12c0 3-1.5 5-4 5.5M19 7h-3.5A1.5 1.5 "
               u"0 0 0 14 "
               u"8.5V12h5V7zM19 12c0 3-1.5 5-4 5.5'/>"_s;
    case ProviderIcon::list:
        return u"<path d='M9 6h11M9 12h11M9 18h11'/><circle cx='4.5' cy='6' r='.8' fill='#000'/>"
               u"<circle cx='4.5' cy='12' r='.8' fill='#000'/><circle cx='4.5' cy='18' r='.8' fill='#000'/>"_s;
    case ProviderIcon::plusCircle:
        return u"<circle cx='12' cy='12' r='9.5'/><path d='M12 7.5v9M7.5 12h9'/>"_s;
    case ProviderIcon::trash:
        return u"<path d='M4 6.5h16M9.5 6.5V4h5v2.5M6.5 6.5l1 13.5h9l1-13.5M10 10.5v6M14 10.5v6'/>"_s;
    case ProviderIcon::refresh:
        return u"<path d='M19.5 12a7.5 7.5 0 1 1-2.2-5.3'/><path d='M19.5 4v4.5H15'/>"_s;
    case ProviderIcon::image:
        return u"<rect x='3' y='4.5' width='18' height='15' rx='2'/><circle cx='8.5' cy='9.5' r='1.5'/>"
               u"<path d='M21 15.5l-5-5-8.5 9'/>"_s;
    }
    // Reached only by a value outside the enumerators, which gives an empty fragment. The switch
    // has no default, so a compiler can warn when a new icon lacks its case.
    return {};
}

} // namespace

QIcon providerIcon(ProviderIcon icon)
{
    return kitPainting::strokedLineIcon(iconPath(icon));
}

} // namespace talvane
