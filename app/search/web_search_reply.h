#pragma once

#include "api/model_api_client.h"
#include "core/search_provider_config.h"
#include "core/search_source.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace talvane {

/// The search service and key of a reply that searches the web first.
struct WebSearchRequest
{
    QString apiKey;
    SearchProviderConfig config;
};

/// A reply that searches the web first: passes `client`'s storefront check
/// for `model`, searches with `webSearch` for the text of the last message
/// (which must be the user's, else "i18n.the_search_query_cannot"), hands the
/// sources to `onSearchResults`, then streams the reply as
/// `ModelApiClient::streamReply` with the search result in `options`.
///
/// Cancelling `client` (also by a storefront change or by destroying it) stops
/// the search too: cancelled during the search, this fails with the
/// SearchException "i18n.web_search_stopped"; after it, with the ApiException
/// "i18n.reply_stopped". Throws SearchException for the search, ApiException
/// for the reply.
[[nodiscard]] QCoro::Task<> streamReplyWithWebSearch(
    std::shared_ptr<ModelApiClient> client, WebSearchRequest webSearch, QList<ChatMessage> messages,
    QString model, QString system, StreamReplyOptions options,
    std::function<void(const QList<SearchSource> &)> onSearchResults, ReplyPieceHandler onPiece);

} // namespace talvane
