#pragma once

class QScrollArea;
class QVBoxLayout;

namespace talvane {

/// A page's scrolling body: a borderless, transparent scroll area that scrolls
/// only vertically, holding a column with `content` (a layout the caller fills)
/// at its top, 24 of space below it and the rest left empty. The area takes
/// `content`; the caller places the area.
[[nodiscard]] QScrollArea *pageScrollColumn(QVBoxLayout *content);

} // namespace talvane
