/*
 * Turns OpenRouter's model list into chat model descriptors in two steps. decode reads the reply
 * into plain Model values, and descriptor() later judges one entry by itself, so an entry that is
 * no chat model does not fail the list. One text pool serves every entry of a decode and ends with
 * it.
 */
#include "OpenRouterTextModelsResponse.h"

#include "ChatCompletionWire.h"
#include "liveCapabilityStatuses.h"

namespace tessary {

namespace {

OpenRouterTextModelsResponse::Model readOpenRouterTextModel(JsonPullReader &r, OpenRouterTextPool &pool)
{
    OpenRouterTextModelsResponse::Model model;
    readOpenRouterCatalogEntry(
        r, pool, model,
        [&model, &pool](JsonPullReader &reader) { model.supportedParameters = readOpenRouterTexts(reader, pool); },
        [&model](QByteArrayView key, JsonPullReader &reader) {
            // Returning false leaves the key to the caller; true may only follow once the value
            // has been read, or the reader would stand in the wrong place.
            if (!keyIs(key, "context_length"))
                return false;
            model.contextLength = readOptionalInteger(reader);
            return true;
        });
    return model;
}

} // namespace

OpenRouterTextModelsResponse OpenRouterTextModelsResponse::decode(QByteArrayView body)
{
    OpenRouterTextModelsResponse response;
    OpenRouterTextPool pool;
    response.data =
        readModelListData<Model>(body, [&pool](JsonPullReader &r) { return readOpenRouterTextModel(r, pool); });
    return response;
}

std::optional<ModelDescriptor> OpenRouterTextModelsResponse::Model::descriptor() const
{
    using C = ModelCapability;
    // The match is exact and looks for membership: outputs of "image" and "text" pass, "image"
    // alone does not.
    if (id.isEmpty() || name.isEmpty() || !architecture.outputModalities.contains(QStringLiteral("text")))
        return std::nullopt;

    QSet<ModelCapability> capabilities{C::chat};
    if (supportedParameters.contains(QStringLiteral("tools")))
        capabilities.insert(C::tools);
    if (architecture.inputModalities.contains(QStringLiteral("image")))
        capabilities.insert(C::vision);
    // Either parameter name is enough, and an entry listing both still gets one capability, as
    // this is a set.
    if (supportedParameters.contains(QStringLiteral("reasoning"))
        || supportedParameters.contains(QStringLiteral("include_reasoning")))
        capabilities.insert(C::reasoningSummaries);
    if (supportedParameters.contains(QStringLiteral("structured_outputs")))
        capabilities.insert(C::structuredOutput);

    ModelDescriptor descriptor;
    descriptor.id = ModelID(ProviderID::openRouter, id);
    descriptor.displayName = name;
    // Must come before the next line, which moves the set away.
    descriptor.capabilityStatuses = liveCapabilityStatuses(capabilities);
    descriptor.capabilities = std::move(capabilities);
    descriptor.contextWindow = contextLength;
    descriptor.provenance = CatalogProvenance::live;
    descriptor.endpointFamily = ProviderEndpointFamily::chatCompletions;
    descriptor.stability = ModelStability::unknown;
    descriptor.routingPolicy = ModelRoutingPolicy::automaticFastest;
    return descriptor;
}

} // namespace tessary
