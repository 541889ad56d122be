#pragma once

#include "core/knowledge_source.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace talvane {

/// Limits of project knowledge and of its retrieval.
namespace knowledge_limits {
/// UTF-16 code units of one document's text.
inline constexpr qsizetype maxTextLength = 200000;
/// One code unit takes at most three UTF-8 bytes, so a text within the limit
/// is also within the 2 MiB that a document may take in UTF-8.
static_assert(maxTextLength * 3 <= 2097152);
/// UTF-16 code units of a document name.
inline constexpr qsizetype maxNameLength = 255;
inline constexpr qint64 maxDocumentsPerProject = 50;
/// UTF-8 bytes of all documents of one project, the new one included.
inline constexpr qint64 maxProjectBytes = 10485760;
/// Code points of a chunk, and the distance between chunk starts.
inline constexpr qsizetype chunkLength = 600;
inline constexpr qsizetype chunkStride = 450;
inline constexpr qsizetype maxTerms = 32;
/// Code points of the query that terms are taken from.
inline constexpr qsizetype termWindow = 300;
inline constexpr int rowsConsidered = 100;
inline constexpr int maxExcerpts = 6;
inline constexpr int defaultTokenBudget = 1800;
/// Tokens charged per excerpt on top of its text and document name.
inline constexpr int excerptOverhead = 64;
} // namespace knowledge_limits

/// Throws FormatError with the text of "i18n.knowledge_invalid" unless `text`
/// can be stored as a knowledge document named `name`: text not blank, not a PDF
/// (after leading white space), at most 200,000 code units,
/// free of the C0 controls other than tab, line feed and carriage return; name
/// not blank and at most 255 code units.
void validateKnowledge(QStringView name, QStringView text);

/// Cuts a text into chunks of 600 code points, one starting every 450 code
/// points, so neighbours overlap by 150 and the last chunks repeat the tail.
/// A lone surrogate counts as one code point. Empty text gives no chunks.
[[nodiscard]] QStringList knowledgeChunks(QStringView text);

/// The retrieval terms of a query: from its first 300 code points, lower-cased,
/// every run of at least two of [a-z0-9_] and, of every run of CJK ideographs
/// (U+3400–U+9FFF), the run itself when it is one character long, else each
/// pair of neighbouring characters. Each term once, in order of first
/// appearance, at most 32.
[[nodiscard]] QStringList knowledgeTerms(QStringView query);

/// The reference text handed to the model for retrieved excerpts: a fixed
/// preface line, then the compact JSON array of {"label", "file", "section"
/// (1-based chunk), "text"} per source. "" for no sources.
[[nodiscard]] QString knowledgeContext(const QList<KnowledgeSource> &sources);

/// The LIKE pattern (ESCAPE '\') that matches texts containing `query`
/// literally: backslash, "%" and "_" are escaped.
[[nodiscard]] QString historyLikePattern(QStringView query);

/// One line around the first case-insensitive occurrence of `query` in `text`
/// (its start when absent): white-space runs become one space, the line starts
/// 35 code units before the hit and is at most 160 code units long, with "…"
/// marking each cut end. Cuts never split a surrogate pair.
[[nodiscard]] QString historyExcerpt(QStringView text, QStringView query);

} // namespace talvane
