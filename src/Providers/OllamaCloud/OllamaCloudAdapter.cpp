/*
 * Speaks to the Ollama Cloud API for model discovery and for chat. Discovery fetches the model
 * list, asks for the capabilities of each name and keeps the models that can chat. Chat only
 * prepares a planner, which turns the key into a request and a matching reader, and leaves the
 * running of it to NativeProviderFrame::streamReply. Both hold the same immutable configuration
 * through a shared pointer, so work in progress does not depend on the adapter staying alive.
 */
#include "OllamaCloudAdapter.h"

#include "OllamaChatRequest.h"
#include "OllamaChatStreamReader.h"
#include "OllamaModelsResponse.h"
#include "OllamaShowRequest.h"
#include "OllamaShowResponse.h"
#include "NativeProviderFrame.h"
#include "mapProviderError.h"

namespace tessary {

// The function-local static is built on the first call, so it can be used while other static
// objects are being initialised, and the reference stays valid until static objects are destroyed
// at exit.
const QUrl &ollamaCloudBaseURL()
{
    static const QUrl origin(QStringLiteral("https://ollama.com"));
    return origin;
}

namespace {

using Configuration = OllamaCloudAdapter::Configuration;
constexpr ProviderID ollamaProvider = ProviderID::ollamaCloud;

// Common start of the list, capability and chat requests: address, time-out and bearer key.
// Callers that send a body add it and its content type themselves.
ProviderRequest ollamaRequest(const Configuration &config, const QByteArray &method, const QString &path,
                              const QString &key)
{
    ProviderRequest request;
    request.method = method;
    request.request.setUrl(NativeProviderFrame::endpoint(config.origin, path));
    // Qt takes the time-out as an int of milliseconds, so the configured duration must fit in one;
    // the default of 60'000 does.
    request.request.setTransferTimeout(int(config.requestTimeout.count()));
    request.request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    return request;
}

// The parameters are taken by value because a coroutine keeps its own copies across a suspension,
// whereas a reference could outlive what it refers to.
QCoro::Task<QStringList> fetchOllamaCapabilities(std::shared_ptr<const Configuration> config, QString name, QString key,
                                                 CancellationToken cancellation)
{
    // Runs once for each model, so a cancelled discovery stops before the next capability request
    // is built.
    cancellation.throwIfCancelled();
    ProviderRequest request = ollamaRequest(*config, QByteArrayLiteral("POST"), QStringLiteral("api/show"), key);
    request.request.setRawHeader("Content-Type", "application/json");
    request.body = OllamaShowRequest{name}.encode();
    const ResponsePolicy policy{ollamaProvider, config->origin, OllamaCloudAdapter::maximumCapabilityBytes, false};
    const ProviderDataResponse response = co_await config->transport->data(std::move(request), policy, cancellation);
    co_return OllamaShowResponse::decode(response.body).capabilities;
}

// A free function holding the shared configuration instead of a member using `this`, so the
// adapter may be destroyed while discovery is suspended.
QCoro::Task<QList<ModelDescriptor>> runOllamaDiscovery(std::shared_ptr<const Configuration> config,
                                                       CancellationToken cancellation)
{
    try {
        const QString key = co_await NativeProviderFrame::requireCredential(config->credential, ollamaProvider);
        // The credential lookup is not given the token, so a cancellation during it is noticed
        // here, before the first request.
        cancellation.throwIfCancelled();

        const ResponsePolicy listPolicy{ollamaProvider, config->origin, OllamaCloudAdapter::maximumModelListBytes,
                                        false};
        const ProviderDataResponse list = co_await config->transport->data(
            ollamaRequest(*config, QByteArrayLiteral("GET"), QStringLiteral("api/tags"), key), listPolicy,
            cancellation);
        const QStringList names = OllamaModelsResponse::decode(list.body).names;

        // One model after the other: the next request starts only once the previous reply
        // has been read.
        QList<ModelDescriptor> models;
        for (const QString &name : names) {
            const QStringList capabilities = co_await fetchOllamaCapabilities(config, name, key, cancellation);
            // A model without "completion" gives no descriptor and is left out without an error;
            // the rest keep the order of the list.
            if (std::optional<ModelDescriptor> descriptor = OllamaCloudAdapter::modelDescriptor(name, capabilities))
                models.append(std::move(*descriptor));
        }
        co_return models;
    } catch (...) {
        // The one place where discovery's failures are mapped, whether from the credential, the
        // transport, decoding or a cancellation check. The helpers above can therefore throw their
        // own error types.
        throw mapProviderError(std::current_exception(), ollamaProvider);
    }
}

} // namespace

OllamaCloudAdapter::OllamaCloudAdapter(Configuration configuration)
    : ProviderAdapter(tessary::descriptor(ProviderID::ollamaCloud))
    , m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QCoro::Task<QList<ModelDescriptor>> OllamaCloudAdapter::discoverModels(CancellationToken cancellation)
{
    return runOllamaDiscovery(m_configuration, std::move(cancellation));
}

// Works from its arguments alone, without a request. The capabilities "completion" and "vision"
// give chat and vision; names other than the three tested here are ignored.
std::optional<ModelDescriptor> OllamaCloudAdapter::modelDescriptor(const QString &name, const QStringList &capabilities)
{
    if (!capabilities.contains(QStringLiteral("completion")))
        return std::nullopt;
    QSet<ModelCapability> supported{ModelCapability::chat};
    if (capabilities.contains(QStringLiteral("tools")))
        supported.insert(ModelCapability::tools);
    if (capabilities.contains(QStringLiteral("vision")))
        supported.insert(ModelCapability::vision);

    ModelDescriptor descriptor;
    descriptor.id = ModelID(ProviderID::ollamaCloud, name);
    // Only the shown name loses the tag: "example:latest" is displayed as "example", while the id
    // keeps the full name that requests need.
    descriptor.displayName = QString(name).remove(QStringLiteral(":latest"));
    descriptor.provenance = CatalogProvenance::live;
    // Must come before `supported` is moved into the descriptor below, or the statuses would be
    // derived from a moved-from set.
    descriptor.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(supported, CapabilityEvidenceSource::liveMetadata);
    descriptor.capabilities = std::move(supported);
    descriptor.endpointFamily = ProviderEndpointFamily::unknown;
    descriptor.stability = ModelStability::unknown;
    descriptor.routingPolicy = ModelRoutingPolicy::unknown;
    return descriptor;
}

AsyncStream<InferenceEvent> OllamaCloudAdapter::makeChatStream(QList<ChatMessage> messages, QString model,
                                                               QList<ToolDefinition> tools,
                                                               std::optional<ToolChoice> toolChoice,
                                                               GenerationContext context) const
{
    const NativeProviderConnection connection{m_configuration->transport, m_configuration->credential,
                                              m_configuration->origin, m_configuration->maximumStreamBytes,
                                              m_configuration->requestTimeout};
    // Read now because `context` is moved away in the return statement, and the planner needs the
    // flag later.
    const bool thinking = context.extendedThinkingRequested;
    // Built once the key is known, so a stored call that cannot be sent fails the turn before
    // anything goes out.
    NativeReplyPlanner planner = [config = m_configuration, messages = std::move(messages), model = std::move(model),
                                  tools = std::move(tools), toolChoice = std::move(toolChoice),
                                  thinking](const QString &key) {
        // make takes the captured history, model and tools by const reference, and the lambda is
        // not mutable, so the captures stay intact after a call.
        QByteArray body = OllamaChatRequest::make(messages, model, tools, toolChoice, thinking).encode();
        NativeReplyPlan plan;
        plan.request = ollamaRequest(*config, QByteArrayLiteral("POST"), QStringLiteral("api/chat"), key);
        plan.request.request.setRawHeader("Content-Type", "application/json");
        plan.request.body = std::move(body);
        // The reader keeps the state of one reply, so each plan gets a new one. It receives the
        // same key that the request carries, to scrub it from error lines.
        plan.reader = std::make_unique<OllamaChatStreamReader>(key);
        return plan;
    };
    return NativeProviderFrame::streamReply(ollamaProvider, connection, std::move(planner), std::move(context));
}

} // namespace tessary
