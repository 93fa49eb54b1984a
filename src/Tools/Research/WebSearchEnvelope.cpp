/*
 * Decodes a search gateway's answer and turns it into the payload shared with the other search
 * tool. Decoding is strict about structure: a result without a title or url fails the whole
 * answer. Building the payload is lenient about content: searchItem() drops a single result with a
 * blank title or a refused link, and searchPayload() fails only when no item remains.
 */
#include "WebSearchEnvelope.h"

#include "JsonCoding.h"
#include "RemoteToolText.h"
#include "ToolExecutionError.h"

using namespace Qt::StringLiterals;

namespace tessary {

WebSearchEnvelope WebSearchEnvelope::decode(QByteArrayView body)
{
    return json::decode<WebSearchEnvelope>(body);
}

std::optional<SearchItem> WebSearchEnvelope::searchItem(const Result &result)
{
    const std::optional<QString> title = trimmedNonEmpty(result.title);
    const std::optional<QUrl> link = acceptedResultLink(result.url);
    if (!title || !link)
        return std::nullopt;
    SearchItem item;
    item.title = truncatedUTF8(*title, SearchPayload::maximumTitleBytes);
    item.url = truncatedUTF8(link->toString(QUrl::FullyEncoded), maximumResultLinkBytes);
    // Chosen by presence, not by content: a "snippet" of only spaces beside a filled "content"
    // gives an item without a snippet.
    const std::optional<QString> &text = result.snippet ? result.snippet : result.content;
    if (const std::optional<QString> snippet = text ? trimmedNonEmpty(*text) : std::nullopt)
        item.snippet = truncatedUTF8(*snippet, SearchPayload::maximumSnippetBytes);
    return item;
}

SearchPayload WebSearchEnvelope::searchPayload() const
{
    SearchPayload payload;
    payload.provider = u"web"_s;
    // The cut to the maximum comes before the filter: of seven results with the second unusable,
    // items 1, 3, 4 and 5 remain. qMin is needed because first(n) requires n to be no larger than
    // the list.
    for (const Result &result : results.first(qMin(results.size(), SearchPayload::maximumResults))) {
        if (std::optional<SearchItem> item = searchItem(result))
            payload.results.append(std::move(*item));
    }
    if (payload.results.isEmpty())
        throw ToolExecutionError::invalidResponse();
    return payload;
}

} // namespace tessary

namespace tessary::json {

WebSearchEnvelope::Result JsonCoding<WebSearchEnvelope::Result>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    WebSearchEnvelope::Result result;
    result.title = o.required<QString>("title"_L1);
    result.url = o.required<QString>("url"_L1);
    result.snippet = o.optional<QString>("snippet"_L1);
    result.content = o.optional<QString>("content"_L1);
    return result;
}

WebSearchEnvelope JsonCoding<WebSearchEnvelope>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    WebSearchEnvelope envelope;
    envelope.results = o.required<QList<WebSearchEnvelope::Result>>("results"_L1);
    return envelope;
}

} // namespace tessary::json
