/*
 * Builds the xAI model list from two live endpoints and sets up the engine for chat.
 * discoverModels() hands the shared configuration to runXAIDiscovery(), which resolves the key,
 * then fetches, decodes and converts the language list and after it the image list. The two static
 * converters match live entries with the curated catalogue by model identifier: a text model is
 * kept even when the catalogue lacks it, an image model is not. The failure of one list is held
 * back until both have been tried, while a missing key or a cancellation ends discovery.
 */
#include "XAIAdapter.h"

#include "CuratedModelCatalog.h"
#include "JsonCodingError.h"
#include "ProviderError.h"
#include "mapProviderError.h"

#include <QHash>

namespace tessary {

const QUrl &xAIOrigin()
{
    static const QUrl origin(QStringLiteral("https://api.x.ai"));
    return origin;
}

namespace {

using Configuration = XAIAdapter::Configuration;
using C = ModelCapability;

// Only a definite "supported" counts; a capability whose support is unknown is treated as absent.
bool xAISupports(const ModelDescriptor &model, ModelCapability capability)
{
    return model.capabilityStatus(capability).support == CapabilitySupport::supported;
}

// What a live list says of a model: from the list itself for the capabilities it can show
// (the evidence), from the provider's documentation for those the catalogue adds.
CapabilityStatusMap discoveredCapabilityStatuses(const QSet<ModelCapability> &capabilities,
                                                 const QSet<ModelCapability> &evidence)
{
    CapabilityStatusMap statuses;
    // Each capability gets an entry, and a missing one is marked unknown, never unsupported. With
    // chat and tools present and chat and vision as evidence, chat is supported by live metadata,
    // tools is supported by documentation, vision is unknown by live metadata, and the others are
    // unknown in both fields.
    for (ModelCapability capability : allCases<ModelCapability>()) {
        const bool has = capabilities.contains(capability);
        ModelCapabilityStatus status;
        status.support = has ? CapabilitySupport::supported : CapabilitySupport::unknown;
        if (evidence.contains(capability))
            status.evidenceSource = CapabilityEvidenceSource::liveMetadata;
        else
            status.evidenceSource =
                has ? CapabilityEvidenceSource::providerDocumentation : CapabilityEvidenceSource::unknown;
        statuses.insert(capability, status);
    }
    return statuses;
}

QString hyphensAsSpaces(QString id)
{
    id.replace(QLatin1Char('-'), QLatin1Char(' '));
    return id;
}

// One list's body; every failure leaves as the ProviderError the user sees.
QCoro::Task<QByteArray> fetchXAIModelList(std::shared_ptr<const Configuration> config, QString path, QString key,
                                          CancellationToken cancellation)
{
    // The try spans building the request, the transfer and its await, so whatever is thrown in
    // them passes through mapProviderError. The parameters are taken by value because they must
    // outlive the suspension.
    try {
        ProviderRequest request;
        request.method = QByteArrayLiteral("GET");
        request.request.setUrl(OpenAIStyleChatEngine::appendingPath(config->origin, path));
        request.request.setTransferTimeout(int(config->requestTimeout.count()));
        request.request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
        // The policy names the same origin the URL was built from, and caps the body at
        // maximumModelListBytes.
        const ResponsePolicy policy{ProviderID::xAI, config->origin, XAIAdapter::maximumModelListBytes, false};
        ProviderDataResponse response = co_await config->transport->data(std::move(request), policy, cancellation);
        co_return std::move(response.body);
    } catch (...) {
        throw mapProviderError(std::current_exception(), ProviderID::xAI);
    }
}

XAIModelsResponse decodeXAIModelList(const QByteArray &body)
{
    // Only a JSON decoding error is translated; another exception would pass through unchanged.
    // The caller runs this inside its try, so an unreadable body counts as a failure of that list
    // alone.
    try {
        return XAIModelsResponse::decode(body);
    } catch (const json::JsonCodingError &) {
        throw ProviderError::malformedResponse(ProviderID::xAI);
    }
}

QCoro::Task<QList<ModelDescriptor>> runXAIDiscovery(std::shared_ptr<const Configuration> config,
                                                    CancellationToken cancellation)
{
    // A failing credential source fails discovery as it is.
    const std::optional<QString> key = co_await resolveProviderCredential(config->credential);
    // An absent key stops here, before any request is sent.
    if (!key)
        throw ProviderError::authentication(ProviderID::xAI);

    // One list after the other, never both at once; the language list's failure wins.
    std::exception_ptr failure;
    QList<ModelDescriptor> models;
    try {
        const QByteArray body =
            co_await fetchXAIModelList(config, QStringLiteral("v1/language-models"), *key, cancellation);
        models = XAIAdapter::languageModelDescriptors(decodeXAIModelList(body));
    } catch (...) {
        // Kept rather than rethrown, so that the image list still gets its turn; a co_await is not
        // allowed inside a handler, so the second fetch has to come after it.
        failure = std::current_exception();
    }
    // A cancelled fetch also ends up in failure, so the token is asked directly; without this
    // check a cancelled discovery would go on to request the second list.
    if (cancellation.isCancelled())
        throw ProviderError::cancellation(ProviderID::xAI);

    try {
        const QByteArray body =
            co_await fetchXAIModelList(config, QStringLiteral("v1/image-generation-models"), *key, cancellation);
        models.append(XAIAdapter::imageModelDescriptors(decodeXAIModelList(body)));
    } catch (...) {
        // Reached with failure already set when both lists fail; the first one is then kept.
        if (!failure)
            failure = std::current_exception();
    }
    // Cancelling during the second list discards the language models already found, so a caller
    // never takes a partial list for a full one.
    if (cancellation.isCancelled())
        throw ProviderError::cancellation(ProviderID::xAI);

    // One usable model is enough: if the language list failed and the image list gave two models,
    // those two are returned and the failure is dropped.
    if (!models.isEmpty())
        co_return models;
    if (failure)
        std::rethrow_exception(failure);
    throw ProviderError::malformedResponse(ProviderID::xAI);
}

} // namespace

// The parameter is moved into the shared configuration first, and the engine is then built from
// m_configuration. This relies on m_configuration being declared before m_engine, since members
// are initialised in order of declaration.
XAIAdapter::XAIAdapter(Configuration configuration)
    : ProviderAdapter(tessary::descriptor(ProviderID::xAI))
    , m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
    , m_engine(OpenAIStyleChatEngine::cloudConfiguration(ProviderID::xAI, m_configuration->origin,
                                                         QStringLiteral("v1/chat/completions"),
                                                         m_configuration->transport, m_configuration->credential))
{}

// Not a coroutine itself: the task it returns holds the shared configuration and not this adapter,
// so the adapter may be destroyed while discovery runs.
QCoro::Task<QList<ModelDescriptor>> XAIAdapter::discoverModels(CancellationToken cancellation)
{
    return runXAIDiscovery(m_configuration, std::move(cancellation));
}

QList<ModelDescriptor> XAIAdapter::languageModelDescriptors(const XAIModelsResponse &response)
{
    // Indexed by identifier for the lookups below, and not changed after this loop, so the
    // iterators found in it stay valid.
    QHash<QString, ModelDescriptor> curated;
    for (ModelDescriptor &entry : curatedModels(ProviderID::xAI))
        curated.insert(entry.id.modelIdentifier(), std::move(entry));

    QList<ModelDescriptor> descriptors;
    for (const XAIModelsResponse::Model &model : response.models) {
        // A model without text output cannot chat and is left out, as is one without an
        // identifier.
        if (model.id.isEmpty() || !model.outputModalities.contains(QStringLiteral("text")))
            continue;
        QSet<ModelCapability> capabilities{C::chat};
        if (model.inputModalities.contains(QStringLiteral("image")))
            capabilities.insert(C::vision);
        const auto known = curated.constFind(model.id);
        const bool isCurated = known != curated.cend();
        // Tools and structured output are taken from the catalogue alone, so an uncurated model
        // gets at most chat and vision.
        if (isCurated) {
            if (xAISupports(*known, C::tools))
                capabilities.insert(C::tools);
            if (xAISupports(*known, C::structuredOutput))
                capabilities.insert(C::structuredOutput);
        }

        ModelDescriptor descriptor;
        descriptor.id = ModelID(ProviderID::xAI, model.id);
        descriptor.displayName = isCurated ? known->displayName : hyphensAsSpaces(model.id);
        // The live length wins, the curated one fills a gap, and an uncurated model without a live
        // length has no known window.
        descriptor.contextWindow =
            model.contextLength ? model.contextLength : (isCurated ? known->contextWindow : std::nullopt);
        descriptor.provenance = CatalogProvenance::live;
        // Has to come before the next line, which moves the set away.
        descriptor.capabilityStatuses = discoveredCapabilityStatuses(capabilities, {C::chat, C::vision});
        descriptor.capabilities = std::move(capabilities);
        descriptor.endpointFamily = ProviderEndpointFamily::chatCompletions;
        descriptor.stability = ModelStability::unknown;
        descriptor.routingPolicy = ModelRoutingPolicy::direct;
        descriptors.append(std::move(descriptor));
    }
    return descriptors;
}

QList<ModelDescriptor> XAIAdapter::imageModelDescriptors(const XAIModelsResponse &response)
{
    // Only the live image models the catalogue knows, with its options: the image adapter
    // serves no other, so listing one would offer a model that always fails.
    QHash<QString, ImageModelOptions> curatedOptions;
    for (const ModelDescriptor &entry : curatedModels(ProviderID::xAI)) {
        // An entry needs both image support and options; one without options is left out of the
        // map, and its live model is then skipped below.
        if (xAISupports(entry, C::images) && entry.imageOptions)
            curatedOptions.insert(entry.id.modelIdentifier(), *entry.imageOptions);
    }

    QList<ModelDescriptor> descriptors;
    for (const XAIModelsResponse::Model &model : response.models) {
        if (model.id.isEmpty())
            continue;
        const auto known = curatedOptions.constFind(model.id);
        if (known == curatedOptions.cend())
            continue;
        ModelDescriptor descriptor;
        descriptor.id = ModelID(ProviderID::xAI, model.id);
        // The name comes from the identifier here, even though the model is curated:
        // "some-model-2" is shown as "some model 2".
        descriptor.displayName = hyphensAsSpaces(model.id);
        descriptor.capabilities = {C::images};
        descriptor.provenance = CatalogProvenance::live;
        descriptor.imageOptions = *known;
        // Reads the capabilities set above, so it must follow them. The list itself is the
        // evidence for images.
        descriptor.capabilityStatuses = discoveredCapabilityStatuses(descriptor.capabilities, {C::images});
        descriptor.endpointFamily = ProviderEndpointFamily::nativeImageTask;
        descriptor.stability = ModelStability::unknown;
        descriptor.routingPolicy = ModelRoutingPolicy::direct;
        descriptors.append(std::move(descriptor));
    }
    return descriptors;
}

} // namespace tessary
