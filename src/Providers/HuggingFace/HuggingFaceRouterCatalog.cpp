/*
 * Turns the router's model list into chat model descriptors in two stages. A pull reader first
 * collects the few members that matter from the whole body, so a malformed entry near the end
 * fails the list before any descriptor is made. The second stage walks the models in order, drops
 * invalid, repeated and textless ones, and then prefers the curated description over one derived
 * from the live providers. Reading errors leave as a single provider error, and nothing is kept
 * between calls.
 */
#include "HuggingFaceRouterCatalog.h"

#include "ChatCompletionWire.h"
#include "CuratedModelCatalog.h"
#include "JsonCodingError.h"
#include "ProviderError.h"
#include "RuntimeIdentifiers.h"
#include "huggingFaceRepositoryDisplayName.h"

#include <QHash>
#include <QSet>

namespace tessary {

namespace {

// The members of the router's list that decide; read strictly (a wrong type fails the whole
// list), null counting as absent.
struct RouterModel {
    // The members are optional so that "not stated" stays apart from false or zero. A provider
    // that does not state tool support counts as lacking it, and an absent context length does not
    // take part in the minimum.
    struct Provider {
        std::optional<QString> status;
        std::optional<std::int64_t> contextLength;
        std::optional<bool> supportsTools;
    };

    QString id;
    bool hasArchitecture = false;
    std::optional<QStringList> outputModalities;
    QList<Provider> providers;
};

RouterModel::Provider readRouterProvider(JsonPullReader &r)
{
    RouterModel::Provider provider;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "status"))
            provider.status = readOptionalString(r);
        else if (keyIs(key, "context_length"))
            provider.contextLength = readOptionalInteger(r);
        else if (keyIs(key, "supports_tools"))
            provider.supportsTools = readOptionalBoolean(r);
        else
            r.skipValue();
    }
    return provider;
}

void readRouterArchitecture(JsonPullReader &r, RouterModel &model)
{
    // Cleared first because the key may occur twice in one object. The last occurrence then
    // decides alone, and a closing null also wipes what an earlier one had set.
    model.hasArchitecture = false;
    model.outputModalities.reset();
    if (r.nextIsNull()) {
        r.readNull();
        return;
    }
    model.hasArchitecture = true;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (!keyIs(key, "output_modalities")) {
            r.skipValue();
            continue;
        }
        model.outputModalities = readOptionalStringList(r);
    }
}

RouterModel readRouterModel(JsonPullReader &r)
{
    RouterModel model;
    bool hasID = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "id")) {
            model.id = r.readString();
            hasID = true;
        } else if (keyIs(key, "architecture")) {
            readRouterArchitecture(r, model);
        } else if (keyIs(key, "providers")) {
            // As with the architecture, a repeated key replaces the earlier providers instead of
            // adding to them, and null leaves the list empty.
            model.providers.clear();
            if (r.nextIsNull()) {
                r.readNull();
                continue;
            }
            r.beginArray();
            while (r.nextElement())
                model.providers.append(readRouterProvider(r));
        } else {
            r.skipValue();
        }
    }
    if (!hasID)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("A router model has no \"id\"."));
    return model;
}

std::optional<ModelDescriptor> routerModelDescriptor(const RouterModel &model)
{
    QList<const RouterModel::Provider *> live;
    for (const RouterModel::Provider &provider : model.providers) {
        if (provider.status == QLatin1StringView("live"))
            live.append(&provider);
    }
    // Must come before the tools test below, since all_of is true for an empty list and would
    // grant tools to a model nobody serves.
    if (live.isEmpty())
        return std::nullopt;

    QSet<ModelCapability> capabilities{ModelCapability::chat};
    const bool everyOneHasTools = std::all_of(live.cbegin(), live.cend(), [](const RouterModel::Provider *provider) {
        return provider->supportsTools == true;
    });
    if (everyOneHasTools)
        capabilities.insert(ModelCapability::tools);
    std::optional<std::int64_t> contextWindow;
    // The router may pick any live provider, so the window must fit the tightest one. Lengths of
    // 131072, 32768 and 0 give 32768, because zero is ignored; if none is positive, the window
    // stays unknown.
    for (const RouterModel::Provider *provider : std::as_const(live)) {
        if (provider->contextLength && *provider->contextLength > 0
            && (!contextWindow || *provider->contextLength < *contextWindow))
            contextWindow = provider->contextLength;
    }

    ModelDescriptor descriptor;
    descriptor.id = ModelID(ProviderID::huggingFace, model.id);
    descriptor.displayName = huggingFaceRepositoryDisplayName(model.id);
    // Reads the capabilities, so it has to run before they are moved into the descriptor on the
    // next statement.
    descriptor.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(capabilities, CapabilityEvidenceSource::liveMetadata);
    descriptor.capabilities = std::move(capabilities);
    descriptor.contextWindow = contextWindow;
    descriptor.provenance = CatalogProvenance::live;
    descriptor.endpointFamily = ProviderEndpointFamily::chatCompletions;
    descriptor.stability = ModelStability::unknown;
    descriptor.routingPolicy = ModelRoutingPolicy::automaticFastest;
    return descriptor;
}

} // namespace

QList<ModelDescriptor> HuggingFaceRouterCatalog::descriptors(QByteArrayView body)
{
    QList<RouterModel> list;
    try {
        list = readModelListData<RouterModel>(body, readRouterModel);
    } catch (const json::JsonCodingError &) {
        throw ProviderError::malformedResponse(ProviderID::huggingFace);
    }

    QHash<QString, ModelDescriptor> curated;
    for (ModelDescriptor &entry : curatedModels(ProviderID::huggingFace)) {
        // The key is copied out before the entry is moved into the table. Should the catalogue
        // list an identifier twice, its first chat entry wins.
        const QString key = entry.id.modelIdentifier();
        if (entry.capabilities.contains(ModelCapability::chat) && !curated.contains(key))
            curated.insert(key, std::move(entry));
    }

    QSet<QString> seen;
    QList<ModelDescriptor> result;
    for (const RouterModel &model : std::as_const(list)) {
        if (result.size() == maximumModels)
            break;
        if (!isValidHuggingFaceRepositoryID(model.id))
            continue;
        // Judged once, at the first occurrence, whatever became of it.
        if (seen.contains(model.id))
            continue;
        seen.insert(model.id);
        // Only an explicit list of outputs without "text" excludes a model. One with no
        // architecture, or with an architecture that names no outputs, goes on to the next checks.
        if (model.hasArchitecture && model.outputModalities
            && !model.outputModalities->contains(QStringLiteral("text")))
            continue;
        // A curated model is accepted without looking at its providers, so it appears even when
        // none of them is live. Its curated capabilities and context window stay as they are; only
        // the provenance changes.
        const auto known = curated.constFind(model.id);
        if (known != curated.cend()) {
            ModelDescriptor descriptor = *known;
            descriptor.provenance = CatalogProvenance::live;
            result.append(std::move(descriptor));
            continue;
        }
        // A model without a live provider adds nothing and so does not count towards the maximum.
        if (std::optional<ModelDescriptor> descriptor = routerModelDescriptor(model))
            result.append(std::move(*descriptor));
    }
    return result;
}

} // namespace tessary
