#pragma once

#include "core/api_protocol.h"
#include "core/database_row.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace talvane {

/// A configured model provider: one row of the providers table. The API key is
/// not part of it; it lives in secure key storage under "provider_" plus the id.
struct ProviderConfig
{
    /// Row id; 0 for a configuration not yet saved.
    qint64 id = 0;
    QString name;
    /// API base address as validated (no trailing slash).
    QString baseUrl;
    /// Default model id.
    QString model;
    ApiProtocol protocol = ApiProtocol::openAi;
    /// Id of the built-in preset the provider was made from.
    std::optional<QString> presetId = {};

    /// Reads a providers row ("id", "name", "base_url", "model", "protocol",
    /// "preset_id"). Throws FormatError for a missing or mistyped column and,
    /// with the text of "i18n.unsupported_protocol", for an unknown wire id.
    [[nodiscard]] static ProviderConfig fromMap(const DatabaseRow &row);

    /// The row without its id: "name", "base_url", "model", "protocol" (wire
    /// id) and "preset_id" (a null QVariant when absent).
    [[nodiscard]] QVariantMap toMap() const;
};

} // namespace talvane
