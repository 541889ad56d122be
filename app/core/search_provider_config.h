#pragma once

#include "core/json.h"
#include "core/search_service.h"
#include "core/search_time_range.h"

#include <QString>

#include <optional>

namespace talvane {

/// One configured web search service, stored as an object of the JSON array in
/// the setting "search_providers". Its own API key lives in secure key storage
/// under "search_" plus the id.
struct SearchProviderConfig
{
    static constexpr int defaultMaxResults = 5;
    static constexpr int minMaxResults = 1;
    static constexpr int maxMaxResults = 10;

    /// Creation time in microseconds as decimal text, or "text_" plus a provider
    /// id for the implicit DeepSeek service of a DeepSeek model provider.
    QString id;
    QString name;
    SearchService service = SearchService::bocha;
    /// Request address.
    QString endpoint;
    /// Results asked for and kept; valid from minMaxResults to maxMaxResults.
    int maxResults = defaultMaxResults;
    /// Deeper search or fuller excerpts, as the service offers.
    bool detailed = false;
    SearchTimeRange timeRange = SearchTimeRange::any;
    /// A model provider whose API key the service uses instead of its own.
    std::optional<qint64> textProviderId;

    /// "id", "name", "service", "endpoint", "maxResults", "detailed",
    /// "timeRange" in this order, then "textProviderId" only when set.
    [[nodiscard]] Json toJson() const;

    /// Requires "id", "name", "service" and "endpoint" as texts with a known
    /// service name; "maxResults" (integer, default 5), "detailed" (boolean,
    /// default false), "timeRange" (a known name, default any) and
    /// "textProviderId" (integer; absent or null means unbound) are optional.
    /// Throws FormatError for anything else.
    [[nodiscard]] static SearchProviderConfig fromJson(const Json &object);
};

} // namespace talvane
