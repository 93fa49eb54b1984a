/*
 * Discovers the router's chat models, adds the image models and gates chat turns on what was
 * discovered. Discovery resolves the credential, fetches the catalogue, replaces the shared chat
 * catalogue and then returns chat and image models as one list. A chat turn looks its model up in
 * the curated list and that same catalogue before it reaches the engine, so a model known from the
 * router alone can be used after a discovery has stored it.
 */
#include "HuggingFaceAdapter.h"

#include "CuratedModelCatalog.h"
#include "HuggingFaceRouterCatalog.h"
#include "OpenAIStyleChatTurn.h"
#include "ProviderError.h"
#include "RuntimeIdentifiers.h"
#include "mapProviderError.h"
#include "mergeModelDescriptors.h"

namespace tessary {

const QUrl &huggingFaceRouterOrigin()
{
    static const QUrl origin(QStringLiteral("https://router.huggingface.co"));
    return origin;
}

namespace {

using Configuration = HuggingFaceAdapter::Configuration;

QList<ModelDescriptor> curatedHuggingFaceModels(ModelCapability capability)
{
    QList<ModelDescriptor> models;
    for (ModelDescriptor &entry : curatedModels(ProviderID::huggingFace)) {
        // The entries are moved out of the list that curatedModels returned for this loop.
        if (entry.capabilities.contains(capability))
            models.append(std::move(entry));
    }
    return models;
}

QList<ModelDescriptor> adoptedHuggingFaceImageModels(const Configuration &config)
{
    // Calling an empty std::function would throw, so an unset source counts as no adopted models.
    return config.adoptedImageModels ? config.adoptedImageModels() : QList<ModelDescriptor>();
}

// The configuration is taken as a shared pointer by value, so it outlives the suspension even when
// the adapter is destroyed meanwhile.
QCoro::Task<QByteArray> fetchHuggingFaceRouterCatalog(std::shared_ptr<const Configuration> config, QString key,
                                                      CancellationToken cancellation)
{
    try {
        ProviderRequest request;
        request.method = QByteArrayLiteral("GET");
        request.request.setUrl(OpenAIStyleChatEngine::appendingPath(config->origin, QStringLiteral("v1/models")));
        request.request.setTransferTimeout(int(config->catalogTimeout.count()));
        request.request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
        request.request.setRawHeader("Accept", "application/json");
        const ResponsePolicy policy{ProviderID::huggingFace, config->origin, HuggingFaceAdapter::maximumCatalogBytes,
                                    false};
        ProviderDataResponse response = co_await config->transport->data(std::move(request), policy, cancellation);
        co_return std::move(response.body);
    } catch (...) {
        // Whatever is thrown above, from building the request to the transfer, leaves as the
        // mapped provider error.
        throw mapProviderError(std::current_exception(), ProviderID::huggingFace);
    }
}

QCoro::Task<QList<ModelDescriptor>> discoverHuggingFaceModels(std::shared_ptr<const Configuration> config,
                                                              CancellationToken cancellation)
{
    const std::optional<QString> key = co_await resolveProviderCredential(config->credential);
    if (!key)
        throw ProviderError::authentication(ProviderID::huggingFace);
    const QByteArray body = co_await fetchHuggingFaceRouterCatalog(config, *key, cancellation);
    QList<ModelDescriptor> chat = HuggingFaceRouterCatalog::descriptors(body);
    // A reply without a usable chat model would otherwise empty the catalogue and leave the user
    // with no chat model to pick.
    if (chat.isEmpty())
        chat = curatedHuggingFaceModels(ModelCapability::chat);
    // Runs after every step that can fail on the network or in parsing, and before the image
    // models join the list.
    config->chatCatalog->replaceModels(chat);
    chat.append(HuggingFaceAdapter::imageModelDescriptors(adoptedHuggingFaceImageModels(*config)));
    co_return chat;
}

// Builds a stream that has already failed, so the caller meets the refusal while reading events
// and not as an exception from the call.
AsyncStream<InferenceEvent> refusedHuggingFaceTurn(const QString &message)
{
    auto [events, continuation] = AsyncStream<InferenceEvent>::make();
    continuation.fail(ProviderError::invalidRequest(ProviderID::huggingFace, RedactedProviderMessage(message)));
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(events);
}

} // namespace

HuggingFaceAdapter::HuggingFaceAdapter(Configuration configuration)
    : ProviderAdapter(tessary::descriptor(ProviderID::huggingFace))
    , m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
    , m_engine([&] {
        // Reads m_configuration, so that member must stay declared before m_engine: members are
        // initialised in declaration order.
        OpenAIStyleChatEngine::Configuration engine = OpenAIStyleChatEngine::cloudConfiguration(
            ProviderID::huggingFace, m_configuration->origin, QStringLiteral("v1/chat/completions"),
            m_configuration->transport, m_configuration->credential);
        engine.requestTimeout = m_configuration->requestTimeout;
        return OpenAIStyleChatEngine(std::move(engine));
    }())
{}

QCoro::Task<QList<ModelDescriptor>> HuggingFaceAdapter::discoverModels(CancellationToken cancellation)
{
    // The work runs in a free coroutine that holds the shared configuration and no pointer to this
    // adapter.
    return discoverHuggingFaceModels(m_configuration, std::move(cancellation));
}

QList<ModelDescriptor> HuggingFaceAdapter::fallbackModels() const
{
    return mergeModelDescriptors(tessary::fallbackModels(ProviderID::huggingFace),
                                 adoptedHuggingFaceImageModels(*m_configuration));
}

QList<ModelDescriptor> HuggingFaceAdapter::imageModelDescriptors(const QList<ModelDescriptor> &adopted)
{
    return mergeModelDescriptors(curatedHuggingFaceModels(ModelCapability::images), adopted);
}

std::optional<ModelDescriptor> HuggingFaceAdapter::chatDescriptor(const QString &model) const
{
    // Curated models come first, so they work before any discovery has run and win over a
    // catalogue entry with the same identifier.
    for (ModelDescriptor &entry : curatedHuggingFaceModels(ModelCapability::chat)) {
        if (entry.id.modelIdentifier() == model)
            return std::move(entry);
    }
    if (!isValidHuggingFaceRepositoryID(model))
        return std::nullopt;
    std::optional<ModelDescriptor> listed = m_configuration->chatCatalog->descriptor(model);
    if (listed && listed->capabilities.contains(ModelCapability::chat))
        return listed;
    return std::nullopt;
}

AsyncStream<InferenceEvent> HuggingFaceAdapter::stream(QList<ChatMessage> messages, QString model,
                                                       QList<ToolDefinition> tools,
                                                       std::optional<ToolChoice> toolChoice,
                                                       GenerationContext context) const
{
    const std::optional<ModelDescriptor> descriptor = chatDescriptor(model);
    if (!descriptor)
        return refusedHuggingFaceTurn(QStringLiteral("Model is not in the router chat catalog"));
    // An empty tool list still needs tool support when a choice other than none is given; an empty
    // list with no choice, or with none, does not.
    const bool needsTools = !tools.isEmpty() || (toolChoice && toolChoice->kind() != ToolChoice::Kind::none);
    if (needsTools && !descriptor->capabilities.contains(ModelCapability::tools))
        return refusedHuggingFaceTurn(QStringLiteral("Selected router model does not support tools"));

    return streamOpenAIStyleTurn(m_engine, messages, std::move(model), tools, toolChoice, std::move(context));
}

} // namespace tessary
