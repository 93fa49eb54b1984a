#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// One paper found on arXiv.
struct PaperItem {
    QString title;
    QString url;
    std::optional<QString> summary;
    QStringList authors;
    std::optional<QString> published;

    friend bool operator==(const PaperItem &, const PaperItem &) = default;
};

// The arXiv tool's result: `type` "papers", `provider` "arxiv".
struct PaperPayload {
    QList<PaperItem> papers;

    QJsonObject toJson() const;

    friend bool operator==(const PaperPayload &, const PaperPayload &) = default;
};

} // namespace tessary
