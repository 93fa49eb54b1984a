/*
 * Turns a provider's links and search results into a bounded, cleaned record, and moves that
 * record to and from JSON. The constructor does all the filtering; the JSON reader only decodes
 * the raw lists and hands them to it. Refused entries vanish without an error, and a record left
 * with nothing holds no shared data at all.
 */
#include "GroundingMetadata.h"

#include "GroundingLinkSanitizer.h"

#include <memory>

namespace tessary {

namespace {
std::optional<QString> boundedText(const std::optional<QString> &text)
{
    // The size is counted in UTF-8 bytes, not in QString characters: 1000 euro signs make 3000
    // bytes and go over the 2048 limit. Text that is too long is dropped whole, not cut.
    if (!text || text->isEmpty() || text->toUtf8().size() > GroundingMetadata::maximumTextBytes)
        return std::nullopt;
    return text;
}
} // namespace

GroundingMetadata::GroundingMetadata(const QList<QString> &citations, const QList<SearchResult> &searchResults)
{
    auto data = std::make_unique<Data>();
    // The cut comes first: a provider cannot push valid links past the bound with junk.
    for (const QString &citation : citations.first(std::min(citations.size(), maximumEntries))) {
        if (auto url = sanitizedGroundingURL(citation))
            data->citations.append(std::move(*url));
    }
    // Refused entries are not made up for from behind the cut: with 40 results and 5 bad links
    // among the first 32, 27 are kept.
    for (const SearchResult &result : searchResults.first(std::min(searchResults.size(), maximumEntries))) {
        auto url = sanitizedGroundingURL(result.url);
        // A refused link costs the whole result, while an unfit title or date only leaves that
        // field absent.
        if (!url)
            continue;
        data->searchResults.append(SearchResult{
            .title = boundedText(result.title),
            .url = std::move(*url),
            .date = boundedText(result.date),
        });
    }
    // Leaving d null makes a record of nothing but refused links equal to a default-constructed
    // one.
    if (!data->citations.isEmpty() || !data->searchResults.isEmpty())
        d = QExplicitlySharedDataPointer<const Data>(data.release());
}

const QList<QString> &GroundingMetadata::citations() const
{
    // The accessor returns a reference, so the empty case needs a list that outlives the call.
    static const QList<QString> none;
    return d ? d->citations : none;
}

const QList<GroundingMetadata::SearchResult> &GroundingMetadata::searchResults() const
{
    static const QList<SearchResult> none;
    return d ? d->searchResults : none;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<GroundingMetadata::SearchResult>::write(JsonWriter &w, const GroundingMetadata::SearchResult &v)
{
    w.beginObject();
    writeField(w, "title", v.title);
    writeField(w, "url", v.url);
    writeField(w, "date", v.date);
    w.endObject();
}

GroundingMetadata::SearchResult JsonCoding<GroundingMetadata::SearchResult>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    return GroundingMetadata::SearchResult{
        .title = object.optional<QString>(QLatin1StringView("title")),
        .url = object.required<QString>(QLatin1StringView("url")),
        .date = object.optional<QString>(QLatin1StringView("date")),
    };
}

void JsonCoding<GroundingMetadata>::write(JsonWriter &w, const GroundingMetadata &v)
{
    w.beginObject();
    writeField(w, "citations", v.citations());
    writeField(w, "searchResults", v.searchResults());
    w.endObject();
}

GroundingMetadata JsonCoding<GroundingMetadata>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    const auto citations = object.value<QList<QString>>(QLatin1StringView("citations"), {});
    const auto results = object.value<QList<GroundingMetadata::SearchResult>>(QLatin1StringView("searchResults"), {});
    return GroundingMetadata(citations, results);
}

} // namespace tessary::json
