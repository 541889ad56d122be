/*
 * Maps each topic icon to SVG markup and turns that into a QIcon. topicIcon() is the way in: it
 * asks iconPath() for the bare shapes and passes them to the kit's line-icon builder, which adds
 * what the shapes leave out. No state is held here, so a call depends on the enumerator alone, and
 * a new icon needs both an enumerator in the header and a case in iconPath().
 */
#include "chat/widgets/topic_icons.h"

#include "ui/kit_painting.h"

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// The shapes on a 24 by 24 grid, stroked 2 wide with round ends.
QString iconPath(TopicIcon icon)
{
    // The switch has no default, so a compiler that checks enum switches can point out an
    // enumerator without a shape.
    switch (icon) {
    case TopicIcon::chat:
        return u"<path d='M4 5.5h16v10.5H10l-4.5 3.5V16H4z'/>"_s;
    case TopicIcon::chats:
        return u"<path d='M3 4.5h12v8.5H8l-3.5 3V13H3z'/><path d='M18 8.5h3v8.5h-1.5v3L16 17h-5v-1.5'/>"_s;
    case TopicIcon::watch:
        return u"<rect x='6.5' y='6' width='11' height='12' rx='3'/><path d='M9 6l.7-3h4.6l.7 3M9 18l.7 "
               u"3h4.6l.7-3M12 9.5V12l1.5 1.5'/>"_s;
    case TopicIcon::globe:
        return u"<circle cx='12' cy='12' r='9'/><path d='M3 12h18M12 3c2.6 2.6 3.6 5.6 3.6 9s-1 6.4-3.6 "
               u"9c-2.6-2.6-3.6-"
               u"5.6-3.6-9s1-6.4 3.6-9z'/>"_s;
    // The dots carry their own fill because a stroke 2 wide on a radius of 1.2 covers only 0.2 to
    // 2.2 from the centre and would leave a pinhole.
    case TopicIcon::more:
        return u"<circle cx='5.5' cy='12' r='1.2' fill='#000'/><circle cx='12' cy='12' r='1.2' "
               u"fill='#000'/>"
               u"<circle cx='18.5' cy='12' r='1.2' fill='#000'/>"_s;
    case TopicIcon::search:
        return u"<circle cx='10.5' cy='10.5' r='6.5'/><path d='M15.5 15.5 20.5 20.5'/>"_s;
    // The eight spokes end on the outer ring: the top one runs from y 2.5 to 5.5, which is 6.5
    // from the centre, the ring's radius.
    case TopicIcon::gear:
        return u"<circle cx='12' cy='12' r='3'/><path d='M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 "
               u"5.3l2.1 2.1M16.6 "
               u"16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1'/><circle cx='12' cy='12' r='6.5'/>"_s;
    case TopicIcon::compose:
        return u"<path d='M11 4.5H5.5a1.5 1.5 0 0 0-1.5 1.5v12.5a1.5 1.5 0 0 0 1.5 1.5H18a1.5 1.5 0 0 0 "
               u"1.5-1.5V13'/>"
               u"<path d='M17.5 3.5l3 3L12 15l-3.5.5.5-3.5z'/>"_s;
    case TopicIcon::folder:
        return u"<path d='M3 6.5A1.5 1.5 0 0 1 4.5 5h4.5l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9a1.5 1.5 0 0 "
               u"1-1.5 "
               u"1.5h-15A1.5 1.5 0 0 1 3 18z'/>"_s;
    case TopicIcon::pin:
        return u"<path d='M9 3.5h6M10 3.5v6L6.5 13h11L14 9.5v-6M12 13v7.5'/>"_s;
    case TopicIcon::pencil:
        return u"<path d='M15.5 4.5l4 4L8.5 19.5H4.5v-4z'/><path d='M13 7l4 4'/>"_s;
    case TopicIcon::trash:
        return u"<path d='M4 6.5h16M9.5 6.5V4h5v2.5M6.5 6.5l1 13.5h9l1-13.5M10 10.5v6M14 10.5v6'/>"_s;
    case TopicIcon::close:
        return u"<path d='M6 6l12 12M18 6 6 18'/>"_s;
    case TopicIcon::chevronDown:
        return u"<path d='M6 9.5l6 6 6-6'/>"_s;
    case TopicIcon::plus:
        return u"<path d='M12 5v14M5 12h14'/>"_s;
    case TopicIcon::document:
        return u"<path d='M6 3h8l4.5 4.5V21H6z'/><path d='M14 3v4.5h4.5M9 12.5h6M9 16h6'/>"_s;
    case TopicIcon::copy:
        return u"<rect x='8.5' y='8.5' width='12' height='12' rx='2'/><path d='M15.5 8.5V5a1.5 1.5 0 0 "
               u"0-1.5-1.5H5A1.5 1.5 0 0 0 3.5 5v9A1.5 1.5 0 0 0 5 15.5h3.5'/>"_s;
    case TopicIcon::back:
        return u"<path d='M15 4.5 7.5 12 15 19.5'/>"_s;
    // The squares span 4 to 10.5 and 13.5 to 20. Of the gap of 3 the strokes take 1 on either
    // side, which leaves 1 clear.
    case TopicIcon::grid:
        return u"<rect x='4' y='4' width='6.5' height='6.5' rx='1.5'/><rect x='13.5' y='4' width='6.5' "
               u"height='6.5' "
               u"rx='1.5'/><rect x='4' y='13.5' width='6.5' height='6.5' rx='1.5'/><rect x='13.5' "
               u"y='13.5' "
               u"width='6.5' height='6.5' rx='1.5'/>"_s;
    case TopicIcon::tray:
        return u"<path d='M3.5 13.5 6 5h12l2.5 8.5V19h-17z'/><path d='M3.5 13.5H9l1 2h4l1-2h5.5'/>"_s;
    }
    // Reached only by a value that is no enumerator; the icon is then built from an empty string.
    return {};
}

} // namespace

QIcon topicIcon(TopicIcon icon)
{
    return kitPainting::strokedLineIcon(iconPath(icon));
}

} // namespace talvane
