#pragma once

#include <QString>

#include <optional>

namespace talvane {

/// Longest title in UTF-16 code units before the ellipsis is added.
inline constexpr qsizetype topicTitleLimit = 28;

/// The title of a new topic from its first message's text: white-space runs
/// (Unicode white space included) become one blank, the ends are trimmed, and a
/// text over `topicTitleLimit` units is cut and followed by "…". A cut never
/// splits a surrogate pair: it falls before the pair instead.
[[nodiscard]] QString initialTopicTitle(const QString &text);

/// A title from a model's title reply: the first non-empty line, without a
/// leading "标题:"/"Title:" label and without the Markdown or quote marks that
/// models wrap titles in, white space collapsed and cut as `initialTopicTitle`
/// does. Absent when nothing is left.
[[nodiscard]] std::optional<QString> normalizeGeneratedTopicTitle(const QString &reply);

} // namespace talvane
