#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace talvane {

/// The formats of an agent result file. Markdown, PDF and Word are document
/// formats, made from a Markdown text; CSV and Excel are table formats, made
/// from a CSV text. A plain value: converts to and from its `Value`, so it can
/// be compared with and switched on like an enumeration.
class AgentArtifactFormat final
{
public:
    enum Value { markdown, csv, pdf, word, excel };

    constexpr AgentArtifactFormat(Value value) noexcept : m_value(value) {}
    constexpr operator Value() const noexcept { return m_value; }

    /// The first format, in the order of `Value`, for which the lower-cased
    /// `name` ends with "." and the format's extension: "Report.DOCX" gives
    /// word, "data.tar.csv" csv; "notes.markdown" or "README" give none.
    [[nodiscard]] static std::optional<AgentArtifactFormat> forName(QStringView name);

    /// "md", "csv", "pdf", "docx" or "xlsx".
    [[nodiscard]] QString extension() const;
    /// "Markdown", "CSV", "PDF", "Word" or "Excel".
    [[nodiscard]] QString label() const;
    /// The file's media type, e.g. "text/markdown" or the Office Open XML type.
    [[nodiscard]] QString mimeType() const;

private:
    Value m_value;
};

/// Every format, in the order of `AgentArtifactFormat::Value`.
inline constexpr std::array<AgentArtifactFormat, 5> kAgentArtifactFormats{
    AgentArtifactFormat::markdown, AgentArtifactFormat::csv, AgentArtifactFormat::pdf,
    AgentArtifactFormat::word, AgentArtifactFormat::excel};

} // namespace talvane
