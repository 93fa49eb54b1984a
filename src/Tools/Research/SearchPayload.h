#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// One search result shown to the model: a title, an https link and an optional snippet.
struct SearchItem {
    QString title;
    QString url;
    std::optional<QString> snippet;

    friend bool operator==(const SearchItem &, const SearchItem &) = default;
};

// The result of a search tool: `type` "search" and the source in `provider`.
struct SearchPayload {
    QString type = QStringLiteral("search");
    QString provider;
    QList<SearchItem> results;

    // Limits of the texts taken from a service.
    static constexpr qsizetype maximumTitleBytes = 512;
    static constexpr qsizetype maximumSnippetBytes = 4096;
    // Only this many results of a service's answer are looked at, in its order.
    static constexpr qsizetype maximumResults = 5;

    QJsonObject toJson() const;

    friend bool operator==(const SearchPayload &, const SearchPayload &) = default;
};

} // namespace tessary
