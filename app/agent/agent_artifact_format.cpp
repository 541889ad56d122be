/*
 * Matches file names to formats and supplies each format's texts; the lookup compares against
 * extension() itself, so both directions share one set of suffixes.
 */
#include "agent/agent_artifact_format.h"

using namespace Qt::StringLiterals;

namespace talvane {

std::optional<AgentArtifactFormat> AgentArtifactFormat::forName(QStringView name)
{
    const QString lower = name.toString().toLower();
    for (const AgentArtifactFormat format : kAgentArtifactFormats) {
        // The dot is part of the comparison, so "mydocx" gives no match, while a bare ".docx"
        // does.
        if (lower.endsWith(u'.' + format.extension()))
            return format;
    }
    return std::nullopt;
}

QString AgentArtifactFormat::extension() const
{
    switch (m_value) {
    case markdown:
        return u"md"_s;
    case csv:
        return u"csv"_s;
    case pdf:
        return u"pdf"_s;
    case word:
        return u"docx"_s;
    case excel:
        return u"xlsx"_s;
    }
    // Reached only if `m_value` is none of the five values, which is undefined behaviour here; a
    // value added to the enumeration needs a case in all three switches.
    Q_UNREACHABLE();
    return {};
}

QString AgentArtifactFormat::label() const
{
    switch (m_value) {
    case markdown:
        return u"Markdown"_s;
    case csv:
        return u"CSV"_s;
    case pdf:
        return u"PDF"_s;
    case word:
        return u"Word"_s;
    case excel:
        return u"Excel"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString AgentArtifactFormat::mimeType() const
{
    switch (m_value) {
    case markdown:
        return u"text/markdown"_s;
    case csv:
        return u"text/csv"_s;
    case pdf:
        return u"application/pdf"_s;
    case word:
        return u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s;
    case excel:
        return u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s;
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace talvane
