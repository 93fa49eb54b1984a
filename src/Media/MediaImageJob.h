#pragma once

#include "GeneratedImageRecipe.h"
#include "ImageGenerationRequest.h"
#include "JSONValue.h"
#include "JsonCoding.h"
#include "MediaImageRequest.h"
#include "MediaImageResult.h"
#include "MediaJobState.h"
#include "ModelDescriptor.h"
#include "ModelID.h"
#include "Timestamp.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tessary {

// One batch of paid cloud image work, captured before anything is sent: every remote task id
// and every result id is drawn at capture, so after a crash the same task is looked up again
// under its known id instead of being submitted, and paid for, twice.
struct MediaImageJob {
    // Limits of a well-formed job.
    static constexpr qsizetype maximumRequests = 8;
    static constexpr std::int64_t maximumImagesPerRequest = 8;
    static constexpr std::int64_t maximumRewritesPerRequest = 2;
    static constexpr qsizetype maximumPromptBytes = 32'768;
    static constexpr qsizetype maximumReferences = 4;
    static constexpr qint64 maximumReferenceBytes = 33'554'432;

    QUuid id;
    // Always set by capture; a record read from disk may lack it.
    std::optional<Timestamp> capturedAt;
    // The batch's sequence number in its owner's queue.
    std::optional<std::int64_t> ordinal;
    // The owner's revision when the job was captured; progress counts only while it matches.
    std::optional<QUuid> ownershipRevision;
    GeneratedImageRecipe recipe;
    std::optional<ModelDescriptor> model;
    QString modelLabel;
    // In sending order.
    QList<MediaImageRequest> requests;
    // The remote task id of each request.
    QList<QUuid> taskIDs;
    // The id of each expected image, per request.
    QList<QList<QUuid>> resultIDs;
    // The current request; earlier ones are finished.
    std::int64_t nextRequest = 0;
    // The state of the current request.
    MediaJobState state = MediaJobState::unsent;
    QList<MediaImageResult> results;
    // Set once the user abandoned tracking of the remote task.
    std::optional<bool> trackingAbandoned;
    // The chat model that rewrites a refused prompt; absent means no rewriting.
    std::optional<ModelID> rejectionRecoveryWriter;
    // Rewrites so far, one entry per request; made the first time one is needed.
    std::optional<QList<std::int64_t>> rejectionRewriteCounts;
    // For a story illustration: its story, its scene, and the scene's JSON object as it was
    // when the illustration was asked for (kept whole, so it reads back unchanged).
    std::optional<QString> ownerStoryID;
    std::optional<QString> ownerSceneID;
    std::optional<JSONValue> ownerScene;

    // A new unsent job: new ids, captured now, one request, one task id and `count` result
    // ids per given request.
    static MediaImageJob capture(const GeneratedImageRecipe &recipe, std::optional<ModelDescriptor> model,
                                 const QString &label, const QList<ImageGenerationRequest> &requests);

    // The recipe with its batch order set for a result id of this job (the most distant past
    // as its time when the job has no capture time); for any other id the recipe unchanged.
    GeneratedImageRecipe recipeForResult(const QUuid &resultID, GeneratedImageRecipe recipe) const;

    // The structure every job read from a queue file must have.
    bool isWellFormed() const;

    friend bool operator==(const MediaImageJob &, const MediaImageJob &) = default;
};

} // namespace tessary

namespace tessary::json {
// Optional fields are left out when absent and read as absent when missing or null; the
// nine others are required.
template <>
struct JsonCoding<MediaImageJob> {
    static void write(JsonWriter &w, const MediaImageJob &v);
    static MediaImageJob read(const JsonNode &n);
};
} // namespace tessary::json
