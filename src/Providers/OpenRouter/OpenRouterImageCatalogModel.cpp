/*
 * Reads the image catalogue with a pull parser and works out from each model's declared parameters
 * what a user may ask of it. Decoding goes entry by entry, with each supported parameter read into
 * a small record keyed by its name. The descriptor and the ratio lookup both rely on those records
 * and on one shared table of sizes, so a size offered because of an allowed ratio maps back to
 * that same ratio when a picture is requested.
 */
#include "OpenRouterImageCatalogModel.h"

#include "ChatCompletionWire.h"
#include "liveCapabilityStatuses.h"

#include <algorithm>

namespace tessary {

namespace {

OpenRouterImageCatalogModel::Parameter readOpenRouterImageParameter(JsonPullReader &r)
{
    OpenRouterImageCatalogModel::Parameter parameter;
    // A separate flag is needed because an empty "type" string is accepted, while a missing one is
    // an error.
    bool hasType = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "type")) {
            parameter.type = r.readString();
            hasType = true;
        } else if (keyIs(key, "values")) {
            parameter.values = readOptionalStringList(r);
        } else if (keyIs(key, "min")) {
            parameter.min = readOptionalInteger(r);
        } else if (keyIs(key, "max")) {
            parameter.max = readOptionalInteger(r);
        } else {
            // An unknown member's value must still be consumed, or the reader would not stand at
            // the next member.
            r.skipValue();
        }
    }
    if (!hasType)
        failMissingOpenRouterMember(r, "type");
    return parameter;
}

OpenRouterImageCatalogModel readOpenRouterImageModel(JsonPullReader &r, OpenRouterTextPool &pool)
{
    OpenRouterImageCatalogModel model;
    readOpenRouterCatalogEntry(
        r, pool, model,
        [&model](JsonPullReader &reader) {
            // Clearing first means that a repeated parameter object replaces the earlier one
            // instead of merging with it.
            model.supportedParameters.clear();
            reader.beginObject();
            QByteArrayView name;
            while (reader.nextMember(name)) {
                // The name is only valid until the next read.
                QString parameterName = QString::fromUtf8(name);
                model.supportedParameters.insert(std::move(parameterName), readOpenRouterImageParameter(reader));
            }
        },
        [](QByteArrayView, JsonPullReader &) { return false; });
    return model;
}

} // namespace

OpenRouterImageModelsResponse OpenRouterImageModelsResponse::decode(QByteArrayView body)
{
    OpenRouterImageModelsResponse response;
    // One pool serves all entries of this body and ends with the call.
    OpenRouterTextPool pool;
    response.data = readModelListData<OpenRouterImageCatalogModel>(
        body, [&pool](JsonPullReader &r) { return readOpenRouterImageModel(r, pool); });
    return response;
}

QSet<QString> OpenRouterImageCatalogModel::allowedValues(const QString &parameter) const
{
    const auto found = supportedParameters.constFind(parameter);
    if (found == supportedParameters.cend() || !found->values)
        return {};
    return QSet<QString>(found->values->cbegin(), found->values->cend());
}

std::optional<QString> OpenRouterImageCatalogModel::aspectRatio(const QString &size) const
{
    const auto row =
        std::find_if(openRouterAspectRatioSizes.cbegin(), openRouterAspectRatioSizes.cend(),
                     [&size](const OpenRouterAspectRatioSize &entry) { return size == QLatin1StringView(entry.size); });
    if (row == openRouterAspectRatioSizes.cend())
        return std::nullopt;
    // For example, "1216x832" finds the row for "3:2" and gives "3:2" only if the model lists it;
    // "1000x1000" has no row and gives none.
    const QString ratio = QString::fromLatin1(row->aspectRatio);
    if (!allowedValues(QStringLiteral("aspect_ratio")).contains(ratio))
        return std::nullopt;
    return ratio;
}

ModelDescriptor OpenRouterImageCatalogModel::descriptor() const
{
    const QSet<QString> ratios = allowedValues(QStringLiteral("aspect_ratio"));
    QStringList sizes;
    // The table is walked instead of the set, because a QSet has no fixed order. Values "16:9",
    // "1:1" and "2:1" give "1024x1024" and then "1344x768"; "2:1" has no row and is left out.
    for (const OpenRouterAspectRatioSize &row : openRouterAspectRatioSizes) {
        if (ratios.contains(QString::fromLatin1(row.aspectRatio)))
            sizes.append(QString::fromLatin1(row.size));
    }
    if (sizes.isEmpty())
        sizes.append(QStringLiteral("1024x1024"));

    const auto count = supportedParameters.constFind(QStringLiteral("n"));
    // A missing parameter or maximum counts as 1, and the result stays within 1 to 10: a maximum
    // of 4 stays 4, 0 becomes 1 and 50 becomes 10. Clamping before the cast below also keeps the
    // value within int.
    const std::int64_t largestCount =
        std::clamp<std::int64_t>(count != supportedParameters.cend() && count->max ? *count->max : 1, 1, 10);
    const auto references = supportedParameters.constFind(QStringLiteral("input_references"));

    ImageModelOptions options;
    options.supportedSizes = std::move(sizes);
    options.supportsGuidance = false;
    options.supportsSteps = false;
    options.supportsQuality = supportedParameters.contains(QStringLiteral("quality"));
    // Declaring the parameter is not enough: without a maximum above zero, reference images are
    // reported as unsupported.
    options.supportsReferenceImages =
        references != supportedParameters.cend() && references->max && *references->max > 0;
    options.maximumImageCount = int(largestCount);

    ModelDescriptor descriptor;
    descriptor.id = ModelID(ProviderID::openRouter, id);
    descriptor.displayName = name;
    descriptor.capabilities = {ModelCapability::images};
    descriptor.provenance = CatalogProvenance::live;
    descriptor.imageOptions = std::move(options);
    // Derived from the capabilities, so it must come after they are set. Image generation refuses
    // a descriptor whose images status is not supported.
    descriptor.capabilityStatuses = liveCapabilityStatuses(descriptor.capabilities);
    descriptor.endpointFamily = ProviderEndpointFamily::nativeImageTask;
    descriptor.stability = ModelStability::unknown;
    descriptor.routingPolicy = ModelRoutingPolicy::automaticFastest;
    return descriptor;
}

} // namespace tessary
