/*
 * Decodes the Hub's model listing and turns single entries into models for the local image
 * runtime. Decoding is strict about the types it reads, and filtering happens later, entry by
 * entry, so an unsuitable repository is dropped while a malformed one fails the whole list.
 */
#include "HubModel.h"

#include "ChatCompletionWire.h"
#include "RuntimeIdentifiers.h"
#include "licenseFromTags.h"

namespace tessary {

namespace {

HubModel readHubModel(JsonPullReader &r)
{
    HubModel model;
    bool hasID = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "id")) {
            model.id = r.readString();
            hasID = true;
        } else if (keyIs(key, "pipeline_tag")) {
            model.pipelineTag = readOptionalString(r);
        } else if (keyIs(key, "downloads")) {
            model.downloads = readOptionalInteger(r);
        } else if (keyIs(key, "likes")) {
            model.likes = readOptionalInteger(r);
        } else if (keyIs(key, "tags")) {
            model.tags = readOptionalStringList(r);
        } else if (keyIs(key, "gated")) {
            // The null is consumed here because HubGatedValue::read takes a boolean or a string
            // and fails on everything else.
            if (r.nextIsNull()) {
                r.readNull();
                model.gated.reset();
            } else {
                model.gated = HubGatedValue::read(r);
            }
        } else if (keyIs(key, "private")) {
            model.isPrivate = readOptionalBoolean(r);
        } else {
            r.skipValue();
        }
    }
    // Checked after the loop, since members may come in any order. An empty id passes here and is
    // left to the validity check in runnableImageModel.
    if (!hasID)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("A listed model has no \"id\"."));
    return model;
}

std::int64_t hubCountOrZero(const std::optional<std::int64_t> &count)
{
    // Absent, zero and negative counts all give 0, so -5 becomes 0 while 12 stays 12.
    return count && *count > 0 ? *count : 0;
}

} // namespace

QList<HubModel> HubModel::decodeListing(QByteArrayView body)
{
    QList<HubModel> models;
    JsonPullReader r(body);
    r.beginArray();
    while (r.nextElement())
        models.append(readHubModel(r));
    r.expectEnd();
    return models;
}

std::optional<HuggingFaceHubImageModel> HubModel::runnableImageModel() const
{
    // An absent tag also compares unequal, so an entry without a pipeline is dropped.
    if (pipelineTag != QLatin1StringView("text-to-image"))
        return std::nullopt;
    const QStringList allTags = tags.value_or(QStringList());
    if (!allTags.contains(QStringLiteral("mflux"), Qt::CaseInsensitive))
        return std::nullopt;
    // Rejects an explicit true; an entry that does not state its privacy passes.
    if (isPrivate == true)
        return std::nullopt;
    if (!isValidHuggingFaceRepositoryID(id))
        return std::nullopt;
    const std::optional<MFluxBaseModel> family = detectMFluxBaseModel(id, allTags);
    if (!family)
        return std::nullopt;

    HuggingFaceHubImageModel model;
    model.repositoryID = id;
    model.baseModel = *family;
    model.downloads = hubCountOrZero(downloads);
    model.likes = hubCountOrZero(likes);
    model.license = licenseFromTags(allTags);
    model.isGated = gated && gated->isGated();
    return model;
}

} // namespace tessary
