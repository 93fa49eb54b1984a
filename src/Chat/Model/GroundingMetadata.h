#pragma once

#include "JsonCoding.h"

#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// The web citations and search results of one reply. The only constructor cleans what a
// provider sent: at most 32 of each, every link through sanitizedGroundingURL, titles and
// dates non-empty and at most 2048 UTF-8 bytes. Reading JSON goes through it again, so a
// stored value is cleaned on every load.
class GroundingMetadata {
public:
    struct SearchResult {
        std::optional<QString> title;
        QString url;
        std::optional<QString> date; // as the provider wrote it

        friend bool operator==(const SearchResult &, const SearchResult &) = default;
    };

    static constexpr qsizetype maximumEntries = 32;
    static constexpr qsizetype maximumTextBytes = 2048;

    GroundingMetadata() = default;
    GroundingMetadata(const QList<QString> &citations, const QList<SearchResult> &searchResults);

    const QList<QString> &citations() const;
    const QList<SearchResult> &searchResults() const;

    friend bool operator==(const GroundingMetadata &a, const GroundingMetadata &b)
    {
        return a.d == b.d || (a.citations() == b.citations() && a.searchResults() == b.searchResults());
    }

private:
    // Held apart and shared: every message has a place for one, few replies have one.
    struct Data : QSharedData {
        QList<QString> citations;
        QList<SearchResult> searchResults;
    };
    // Null when both lists are empty.
    QExplicitlySharedDataPointer<const Data> d;
};

} // namespace tessary

namespace tessary::json {
// A result as it stands, uncleaned; only GroundingMetadata's reader uses it.
template <>
struct JsonCoding<GroundingMetadata::SearchResult> {
    static void write(JsonWriter &w, const GroundingMetadata::SearchResult &v);
    static GroundingMetadata::SearchResult read(const JsonNode &n);
};

template <>
struct JsonCoding<GroundingMetadata> {
    static void write(JsonWriter &w, const GroundingMetadata &v);
    static GroundingMetadata read(const JsonNode &n);
};
} // namespace tessary::json
