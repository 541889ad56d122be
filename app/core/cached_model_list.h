#pragma once

#include "core/api_protocol.h"
#include "core/provider_config.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace talvane {

/// The model list last fetched for a provider, kept in the setting
/// "model_cache_" plus the provider id. It is valid only for the base address
/// and protocol it was fetched with.
struct CachedModelList
{
    /// Latest and earliest representable fetch times, in milliseconds.
    static constexpr qint64 maxMillis = 8'640'000'000'000'000;

    QString baseUrl;
    ApiProtocol protocol = ApiProtocol::openAi;
    /// Model ids; never empty.
    QStringList models;
    /// Local date and time of the fetch.
    QDateTime fetchedAt;

    /// Compact JSON {"baseUrl", "protocol" (wire id), "models", "fetchedAt"
    /// (milliseconds since the epoch)} in this order.
    [[nodiscard]] QString toJson() const;

    /// Never throws. Empty unless the text is a JSON object whose "baseUrl" is
    /// text, "protocol" a known wire id, "models" a non-empty array of texts only
    /// and "fetchedAt" an integer within ±maxMillis.
    [[nodiscard]] static std::optional<CachedModelList> tryParse(const std::optional<QString> &text);

    /// The list was fetched with exactly this provider's base address and protocol.
    [[nodiscard]] bool matches(const ProviderConfig &config) const;
};

} // namespace talvane
