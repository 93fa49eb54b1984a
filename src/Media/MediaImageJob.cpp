#include "MediaImageJob.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Date.distantPast of the stored format: year 1, in seconds since 2001.
constexpr double distantPastSeconds = -63'114'076'800.0;

bool referencesFit(const QList<ImageReference> &references)
{
    if (references.size() > MediaImageJob::maximumReferences)
        return false;
    qint64 total = 0;
    for (const ImageReference &reference : references)
        total += reference.data.size();
    return total <= MediaImageJob::maximumReferenceBytes;
}

} // namespace

MediaImageJob MediaImageJob::capture(const GeneratedImageRecipe &recipe, std::optional<ModelDescriptor> model,
                                     const QString &label, const QList<ImageGenerationRequest> &requests)
{
    MediaImageJob job;
    job.id = QUuid::createUuid();
    job.capturedAt = Timestamp::now();
    job.ordinal = 0;
    job.ownershipRevision = QUuid::createUuid();
    job.recipe = recipe;
    job.model = std::move(model);
    job.modelLabel = label;
    for (const ImageGenerationRequest &request : requests)
        job.requests.append(MediaImageRequest::fromGenerationRequest(request));
    for (qsizetype i = 0; i < requests.size(); ++i)
        job.taskIDs.append(QUuid::createUuid());
    for (const ImageGenerationRequest &request : requests) {
        QList<QUuid> ids;
        for (int i = 0; i < request.count; ++i)
            ids.append(QUuid::createUuid());
        job.resultIDs.append(ids);
    }
    return job;
}

GeneratedImageRecipe MediaImageJob::recipeForResult(const QUuid &resultID, GeneratedImageRecipe recipe) const
{
    for (qsizetype i = 0; i < resultIDs.size(); ++i) {
        const qsizetype j = resultIDs[i].indexOf(resultID);
        if (j < 0)
            continue;
        recipe.mediaOrder = MediaImageOrder{id, capturedAt.value_or(Timestamp{distantPastSeconds}), i, j};
        break;
    }
    return recipe;
}

bool MediaImageJob::isWellFormed() const
{
    const qsizetype count = requests.size();
    if (recipe.imageCount < 1 || recipe.imageCount > maximumImagesPerRequest)
        return false;
    if (count < 1 || count > maximumRequests)
        return false;
    if (rejectionRewriteCounts) {
        if (rejectionRewriteCounts->size() != count)
            return false;
        for (const std::int64_t rewrites : *rejectionRewriteCounts) {
            if (rewrites < 0 || rewrites > maximumRewritesPerRequest)
                return false;
        }
    }
    if (taskIDs.size() != count || resultIDs.size() != count)
        return false;
    if (QSet<QUuid>(taskIDs.begin(), taskIDs.end()).size() != taskIDs.size())
        return false;
    QSet<QUuid> seenResults;
    for (const QList<QUuid> &ids : resultIDs) {
        for (const QUuid &resultID : ids) {
            if (seenResults.contains(resultID))
                return false;
            seenResults.insert(resultID);
        }
    }
    for (const MediaImageRequest &request : requests) {
        if (request.prompt.toUtf8().size() > maximumPromptBytes || !referencesFit(request.references))
            return false;
    }
    if (nextRequest < 0 || nextRequest > count)
        return false;
    for (qsizetype i = 0; i < count; ++i) {
        const int images = requests[i].count;
        if (images < 1 || images > maximumImagesPerRequest || images != resultIDs[i].size())
            return false;
    }
    return true;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<MediaImageJob>::write(JsonWriter &w, const MediaImageJob &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "capturedAt", v.capturedAt);
    writeField(w, "ordinal", v.ordinal);
    writeField(w, "ownershipRevision", v.ownershipRevision);
    writeField(w, "recipe", v.recipe);
    writeField(w, "model", v.model);
    writeField(w, "modelLabel", v.modelLabel);
    writeField(w, "requests", v.requests);
    writeField(w, "taskIDs", v.taskIDs);
    writeField(w, "resultIDs", v.resultIDs);
    writeField(w, "nextRequest", v.nextRequest);
    writeField(w, "state", v.state);
    writeField(w, "results", v.results);
    writeField(w, "trackingAbandoned", v.trackingAbandoned);
    writeField(w, "rejectionRecoveryWriter", v.rejectionRecoveryWriter);
    writeField(w, "rejectionRewriteCounts", v.rejectionRewriteCounts);
    writeField(w, "ownerStoryID", v.ownerStoryID);
    writeField(w, "ownerSceneID", v.ownerSceneID);
    writeField(w, "ownerScene", v.ownerScene);
    w.endObject();
}

MediaImageJob JsonCoding<MediaImageJob>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    MediaImageJob job;
    job.id = o.required<QUuid>("id"_L1);
    job.capturedAt = o.optional<Timestamp>("capturedAt"_L1);
    job.ordinal = o.optional<std::int64_t>("ordinal"_L1);
    job.ownershipRevision = o.optional<QUuid>("ownershipRevision"_L1);
    job.recipe = o.required<GeneratedImageRecipe>("recipe"_L1);
    job.model = o.optional<ModelDescriptor>("model"_L1);
    job.modelLabel = o.required<QString>("modelLabel"_L1);
    job.requests = o.required<QList<MediaImageRequest>>("requests"_L1);
    job.taskIDs = o.required<QList<QUuid>>("taskIDs"_L1);
    job.resultIDs = o.required<QList<QList<QUuid>>>("resultIDs"_L1);
    job.nextRequest = o.required<std::int64_t>("nextRequest"_L1);
    job.state = o.required<MediaJobState>("state"_L1);
    job.results = o.required<QList<MediaImageResult>>("results"_L1);
    job.trackingAbandoned = o.optional<bool>("trackingAbandoned"_L1);
    job.rejectionRecoveryWriter = o.optional<ModelID>("rejectionRecoveryWriter"_L1);
    job.rejectionRewriteCounts = o.optional<QList<std::int64_t>>("rejectionRewriteCounts"_L1);
    job.ownerStoryID = o.optional<QString>("ownerStoryID"_L1);
    job.ownerSceneID = o.optional<QString>("ownerSceneID"_L1);
    if (o.has("ownerScene"_L1)) {
        const JsonNode scene = o.child("ownerScene"_L1);
        (void)scene.object(); // a scene is an object; anything else fails here
        job.ownerScene = scene.as<JSONValue>();
    }
    return job;
}

} // namespace tessary::json
