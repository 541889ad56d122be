/*
 * Chains a web search and a model reply into one task with a single way to cancel. The
 * availability check and the role check come first, so no search is spent on a reply that cannot
 * follow. A shared flag records a cancel of the client while the search is in progress.
 */
#include "search/web_search_reply.h"

#include "i18n/i18n.h"
#include "search/search_client.h"

using namespace Qt::StringLiterals;

namespace talvane {

QCoro::Task<> streamReplyWithWebSearch(std::shared_ptr<ModelApiClient> client,
                                       WebSearchRequest webSearch, QList<ChatMessage> messages,
                                       QString model, QString system, StreamReplyOptions options,
                                       std::function<void(const QList<SearchSource> &)> onSearchResults,
                                       ReplyPieceHandler onPiece)
{
    co_await client->requireAvailable(model);
    if (messages.isEmpty() || messages.last().role != u"user")
        throw SearchException(T(u"i18n.the_search_query_cannot"_s));

    const auto search = std::make_shared<SearchClient>(webSearch.config, webSearch.apiKey);
    const auto stopped = std::make_shared<bool>(false);
    // The handler holds the search weakly, so registering it does not prolong the search's life;
    // the flag is shared so that it outlives this coroutine's frame.
    client->onCancel([stopped, weak = std::weak_ptr<SearchClient>(search)] {
        *stopped = true;
        if (const auto running = weak.lock())
            running->cancel();
    });
    std::optional<SearchResult> result;
    try {
        result = co_await search->search(messages.last().content);
    } catch (const SearchException &) {
        if (*stopped)
            throw SearchException(T(u"i18n.web_search_stopped"_s));
        throw;
    }
    // A cancel can arrive after the search has succeeded but before this resumes, when no
    // exception reports it.
    if (*stopped)
        throw SearchException(T(u"i18n.web_search_stopped"_s));
    if (onSearchResults)
        onSearchResults(result->sources);
    options.searchResult = std::move(result);
    co_await client->streamReply(std::move(messages), std::move(model), std::move(system),
                                 std::move(options), std::move(onPiece));
}

} // namespace talvane
