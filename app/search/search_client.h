#pragma once

#include "core/json.h"
#include "core/search_provider_config.h"
#include "core/search_result.h"
#include "search/search_exception.h"

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace talvane {

/// One web search against one configured service (Bocha, Tavily, Exa or
/// DeepSeek) with its API key; the answer becomes cleaned SearchSources.
///
/// A client serves one search: whatever its outcome, the connection is closed
/// afterwards. `cancel` may come at any time, also from another task; the
/// search then fails with "i18n.web_search_stopped". The client may be
/// destroyed while a search runs: the search then fails the same way.
/// Every failure is a SearchException. The key goes, as given, only into the
/// request's header. GUI thread only.
class SearchClient final
{
public:
    /// Time limits; tests shorten them.
    struct Timeouts
    {
        std::chrono::milliseconds connect{std::chrono::seconds(15)};
        std::chrono::milliseconds overall{std::chrono::seconds(30)};
    };

    /// Most bytes of an answer that are read.
    static constexpr qint64 responseLimit = 512 * 1024;
    /// Longest address kept, in UTF-16 units.
    static constexpr qsizetype urlLimit = 2048;

    SearchClient(SearchProviderConfig config, QString apiKey);
    ~SearchClient();
    SearchClient(const SearchClient &) = delete;
    SearchClient &operator=(const SearchClient &) = delete;

    void setTimeouts(Timeouts timeouts);

    /// Runs the search. See the class comment for the failures.
    [[nodiscard]] QCoro::Task<SearchResult> search(QString query);
    /// Stops the client for good and closes its connection.
    void cancel();

    /// The request body for `query` (already trimmed and cut) at the time
    /// `nowUtc`, members in the service's order.
    [[nodiscard]] static Json requestBody(const SearchProviderConfig &config, const QString &query,
                                          const QDateTime &nowUtc);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace talvane
