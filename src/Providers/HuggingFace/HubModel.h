#pragma once

#include "HubGatedValue.h"
#include "HuggingFaceHubImageModel.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tessary {

// One entry of the Hub's model listing ("api/models"), as the Hub search reads it: "id" is
// required; the other members named here are optional, null counting as absent; one of
// another type fails the whole listing. Other members are skipped.
struct HubModel {
    QString id;
    std::optional<QString> pipelineTag; // "pipeline_tag"
    std::optional<std::int64_t> downloads;
    std::optional<std::int64_t> likes;
    std::optional<QStringList> tags;
    std::optional<HubGatedValue> gated;
    std::optional<bool> isPrivate; // "private"

    // The listing: a JSON array of entries. Throws json::JsonCodingError otherwise.
    static QList<HubModel> decodeListing(QByteArrayView body);

    // The entry as a model the local image runtime can run, or none: a public text-to-image
    // repository tagged "mflux", with a valid id and a known family.
    std::optional<HuggingFaceHubImageModel> runnableImageModel() const;

    friend bool operator==(const HubModel &, const HubModel &) = default;
};

} // namespace tessary
