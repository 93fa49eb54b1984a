/*
 * Decodes the MediaWiki answer and builds the search payload from its pages. The reader flattens
 * the "pages" object into a list and leaves the order to searchPayload(), which sorts, cuts to the
 * maximum and then filters. An answer without "query" decodes without error but holds no pages, so
 * it fails only later, in searchPayload().
 */
#include "WikipediaEnvelope.h"

#include "JsonCoding.h"
#include "RemoteToolText.h"
#include "ToolExecutionError.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

WikipediaEnvelope WikipediaEnvelope::decode(QByteArrayView body)
{
    return json::decode<WikipediaEnvelope>(body);
}

SearchPayload WikipediaEnvelope::searchPayload() const
{
    // A copy, since this const method sorts it; absent pages become an empty list and reach the
    // throw at the end.
    QList<Page> ordered = pages.value_or(QList<Page>());
    // Compares page IDs as numbers, so 9 comes before 10, which an order by text key would
    // reverse. Pages with equal IDs keep the order they were read in.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Page &a, const Page &b) { return a.pageID < b.pageID; });
    SearchPayload payload;
    payload.provider = u"wikipedia"_s;
    for (const Page &page : ordered.first(qMin(ordered.size(), SearchPayload::maximumResults))) {
        const std::optional<QString> title = trimmedNonEmpty(page.title);
        // A page without "fullurl" is dropped just like one whose link is refused.
        const std::optional<QUrl> link = page.fullURL ? acceptedResultLink(*page.fullURL) : std::nullopt;
        if (!title || !link)
            continue;
        SearchItem item;
        item.title = truncatedUTF8(*title, SearchPayload::maximumTitleBytes);
        item.url = truncatedUTF8(link->toString(QUrl::FullyEncoded), maximumResultLinkBytes);
        if (const std::optional<QString> extract = page.extract ? trimmedNonEmpty(*page.extract) : std::nullopt)
            item.snippet = truncatedUTF8(*extract, SearchPayload::maximumSnippetBytes);
        payload.results.append(std::move(item));
    }
    if (payload.results.isEmpty())
        throw ToolExecutionError::invalidResponse();
    return payload;
}

} // namespace tessary

namespace tessary::json {

WikipediaEnvelope::Page JsonCoding<WikipediaEnvelope::Page>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    WikipediaEnvelope::Page page;
    page.pageID = o.required<std::int64_t>("pageid"_L1);
    page.title = o.required<QString>("title"_L1);
    page.extract = o.optional<QString>("extract"_L1);
    page.fullURL = o.optional<QString>("fullurl"_L1);
    return page;
}

WikipediaEnvelope JsonCoding<WikipediaEnvelope>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    WikipediaEnvelope envelope;
    if (!o.has("query"_L1))
        return envelope;
    const JsonNode queryNode = o.child("query"_L1);
    const JsonObjectNode query = queryNode.object();
    const JsonNode pagesNode = query.child("pages"_L1);
    // Unlike a missing "query", a "query" without "pages" is an error, reported at the node of the
    // missing key.
    if (!query.contains("pages"_L1))
        pagesNode.fail(JsonCodingError::Kind::keyNotFound, u"No value associated with key \"pages\"."_s);
    // A map from page key to page; the keys themselves say nothing.
    const JsonObjectNode pages = pagesNode.object();
    QList<WikipediaEnvelope::Page> list;
    for (auto it = pages.raw().begin(); it != pages.raw().end(); ++it) {
        // The page node is given the address of pagesNode as its parent, so pagesNode has to stay
        // alive while the pages are read.
        const JsonNode page(it.value(), &pagesNode, it.key());
        list.append(JsonCoding<WikipediaEnvelope::Page>::read(page));
    }
    envelope.pages = std::move(list);
    return envelope;
}

} // namespace tessary::json
