#pragma once

#include "ResearchArtifact.h"
#include "WeatherArtifact.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace tessary {

// The decoded result of the Wikipedia and web search tools.
struct SearchArtifact {
    enum class Provider { wikipedia, web };
    struct Result {
        QString title;
        QString url;
        std::optional<QString> snippet;

        friend bool operator==(const Result &, const Result &) = default;
    };

    Provider provider = Provider::web;
    QList<Result> results;

    friend bool operator==(const SearchArtifact &, const SearchArtifact &) = default;
};

// The decoded result of the paper search tool.
struct PaperArtifact {
    struct Paper {
        QString title;
        QString url;
        std::optional<QString> summary;
        QStringList authors;
        // Kept as written; never read as a date.
        std::optional<QString> published;

        friend bool operator==(const Paper &, const Paper &) = default;
    };

    QList<Paper> papers;

    friend bool operator==(const PaperArtifact &, const PaperArtifact &) = default;
};

// How one artifact is presented: a typed result that passed its strict shape, a safe https
// image or link, the payload as plain text, why the payload was rejected, or the failure
// text of a failed artifact. Only the fields of the case are set.
struct ArtifactRendererClassification {
    enum class Case { weather, search, papers, image, link, generic, malformed, failure };

    struct SummaryLabel {
        QString title;
        QString symbol;

        friend bool operator==(const SummaryLabel &, const SummaryLabel &) = default;
    };

    Case kind = Case::generic;
    WeatherArtifact weather;
    SearchArtifact search;
    PaperArtifact papers;
    // The address of `image` and `link`.
    QUrl url;
    // The payload of `generic`, the message of `malformed`, the cut text of `failure`.
    QString text;

    static ArtifactRendererClassification generic(QString text);
    static ArtifactRendererClassification malformed(QString message);
    static ArtifactRendererClassification failure(QString text);

    // A short title and a symbol name for the chips under chat messages; the weather
    // temperature is written for `locale` in whole degrees.
    SummaryLabel summaryLabel(const QLocale &locale = QLocale()) const;

    friend bool operator==(const ArtifactRendererClassification &, const ArtifactRendererClassification &) = default;
};

// Classifies artifacts for display. Holds nothing; every call decides from the artifact alone.
struct ArtifactRendererRegistry {
    // Payloads longer than this many UTF-8 bytes are never parsed or shown as typed cards.
    static constexpr qint64 displayLimit = 102400;
    // The most UTF-8 bytes of a failed artifact's text that are shown.
    static constexpr qint64 failureTextLimit = 4096;

    ArtifactRendererClassification classify(const ResearchArtifact &artifact) const;
    ArtifactRendererClassification classifyResult(ResearchArtifact::Kind kind, const std::optional<QString> &toolName,
                                                  const QString &payload) const;
};

// The address a text denotes when it parses with an https scheme (any letter case) and a
// host; nothing otherwise.
std::optional<QUrl> safeArtifactLink(const QString &text);

// The text as it is when its UTF-8 form fits the limit; else its first `limit` bytes (a split
// character becoming U+FFFD) followed by a line break and "[Raw result truncated]". The flag
// says whether it was cut.
std::pair<QString, bool> truncatedRawResult(const QString &text, qint64 limit);

// The text as it is when it fits; else its first `limit` bytes followed by "…".
QString truncatedFailureText(const QString &text, qint64 limit);

} // namespace tessary
