#pragma once

#include <QString>
#include <QStringView>

#include <functional>

namespace talvane {

/// The history hit's one-line `excerpt` as the topic list shows it in `width`:
/// unchanged when it fits or when the matched `query` is in sight before the
/// line's end is cut off; otherwise the leading context is dropped behind
/// "…", keeping as much of it as still lets the whole match show, so that a
/// narrow list never cuts the match away. `measure` gives the width of a
/// text. The line's end is left for the caller to cut with an ellipsis.
[[nodiscard]] QString fitHistoryExcerpt(const QString &excerpt, QStringView query, qreal width,
                                        const std::function<qreal(QStringView)> &measure);

} // namespace talvane
