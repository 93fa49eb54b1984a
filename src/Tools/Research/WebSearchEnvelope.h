#pragma once

#include "JsonNode.h"
#include "SearchPayload.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// What the web search tool reads of a gateway's answer: "results", each with its required
// "title" and "url" and optional "snippet" and "content". Other keys are ignored.
struct WebSearchEnvelope {
    struct Result {
        QString title;
        QString url;
        std::optional<QString> snippet;
        std::optional<QString> content;
    };

    QList<Result> results;

    // Fails with json::JsonCodingError.
    static WebSearchEnvelope decode(QByteArrayView body);

    // The item shown for one result, or none when its title is blank or its link is not
    // acceptable. The snippet is "snippet" when present, else "content"; a blank snippet
    // gives none and does not fall back.
    static std::optional<SearchItem> searchItem(const Result &result);

    // The items of the first five results in the gateway's order; a dropped result is not
    // replaced by a later one. Fails with ToolExecutionError::invalidResponse when none is
    // left.
    SearchPayload searchPayload() const;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<WebSearchEnvelope::Result> {
    static WebSearchEnvelope::Result read(const JsonNode &n);
};
template <>
struct JsonCoding<WebSearchEnvelope> {
    static WebSearchEnvelope read(const JsonNode &n);
};
} // namespace tessary::json
