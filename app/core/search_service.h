#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace talvane {

/// The supported web search services, stored by name. The kind selects the
/// request and response format of the search client.
enum class SearchService { bocha, tavily, exa, deepseek };

inline constexpr std::array<SearchService, 4> kSearchServices{
    SearchService::bocha, SearchService::tavily, SearchService::exa, SearchService::deepseek};

/// The stored name: "bocha", "tavily", "exa" or "deepseek".
[[nodiscard]] QString searchServiceName(SearchService service);

/// The service with exactly this name; empty for any other text.
[[nodiscard]] std::optional<SearchService> searchServiceFromName(QStringView name);

/// The display label through the interface-text lookup ("Tavily", "Exa" and
/// "DeepSeek" are no keys and come back unchanged).
[[nodiscard]] QString searchServiceLabel(SearchService service);

/// The endpoint offered when a service of this kind is added: the service's
/// official HTTPS API address. The DeepSeek one is the same address the store
/// uses for the implicit DeepSeek search service.
[[nodiscard]] QString searchServiceDefaultEndpoint(SearchService service);

} // namespace talvane
