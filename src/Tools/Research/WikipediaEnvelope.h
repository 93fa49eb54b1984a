#pragma once

#include "JsonNode.h"
#include "SearchPayload.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// What the Wikipedia tool reads of the MediaWiki API's answer: the pages of "query", each
// with its required "pageid" and "title" and optional "extract" and "fullurl".
struct WikipediaEnvelope {
    struct Page {
        qint64 pageID = 0;
        QString title;
        std::optional<QString> extract;
        std::optional<QString> fullURL;
    };

    // Absent when the answer has no "query": then there are no pages.
    std::optional<QList<Page>> pages;

    // Fails with json::JsonCodingError.
    static WikipediaEnvelope decode(QByteArrayView body);

    // The first five pages by ascending page ID, less those without a title or an
    // acceptable link; a dropped page is not replaced by a later one. Fails with
    // ToolExecutionError::invalidResponse when none is left.
    SearchPayload searchPayload() const;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<WikipediaEnvelope::Page> {
    static WikipediaEnvelope::Page read(const JsonNode &n);
};
template <>
struct JsonCoding<WikipediaEnvelope> {
    static WikipediaEnvelope read(const JsonNode &n);
};
} // namespace tessary::json
