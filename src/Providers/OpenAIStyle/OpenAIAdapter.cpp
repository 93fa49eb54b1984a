/*
 * Fetches OpenAI's live model list and turns it into catalogue descriptors. discoverModels hands
 * the shared configuration to a free coroutine, which resolves the key, sends one GET through the
 * configured transport, decodes the body and passes the identifiers to catalogDescriptors.
 * Whatever is thrown on that path leaves through mapProviderError.
 */
#include "OpenAIAdapter.h"

#include "CuratedModelCatalog.h"
#include "JsonCodingError.h"
#include "OpenAIModelsResponse.h"
#include "OpenAIStyleChatEngine.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"
#include "mapProviderError.h"

namespace tessary {

const QUrl &openAIOrigin()
{
    static const QUrl origin(QStringLiteral("https://api.openai.com"));
    return origin;
}

namespace {

// The shared pointer is taken by value and so lives in the coroutine's frame: the configuration
// lasts until the request ends, even if the adapter is destroyed first.
QCoro::Task<QList<ModelDescriptor>> runDiscovery(std::shared_ptr<const OpenAIAdapter::Configuration> config,
                                                 CancellationToken cancellation)
{
    try {
        const std::optional<QString> key = co_await resolveProviderCredential(config->credential);
        // An absent key ends the work before a request is built; this error also passes through
        // the catch at the end.
        if (!key)
            throw ProviderError::authentication(ProviderID::openAI);

        ProviderRequest request;
        request.method = QByteArrayLiteral("GET");
        request.request.setUrl(OpenAIStyleChatEngine::appendingPath(config->origin, QStringLiteral("v1/models")));
        // Qt takes this limit as an int of milliseconds; the default of 60'000 fits well within
        // it.
        request.request.setTransferTimeout(int(config->requestTimeout.count()));
        request.request.setRawHeader("Authorization", "Bearer " + key->toUtf8());

        const ResponsePolicy policy{ProviderID::openAI, config->origin, OpenAIAdapter::maximumModelListBytes, false};
        const ProviderDataResponse response =
            co_await config->transport->data(std::move(request), policy, cancellation);

        OpenAIModelsResponse models;
        try {
            models = OpenAIModelsResponse::decode(response.body);
        } catch (const json::JsonCodingError &) {
            // A list that does not decode is a malformed reply, not a connection problem.
            throw ProviderTransportError::malformedFrame();
        }
        QStringList identifiers;
        identifiers.reserve(models.data.size());
        for (const auto &model : models.data)
            identifiers.append(model.id);
        co_return catalogDescriptors(ProviderID::openAI, identifiers);
    } catch (...) {
        throw mapProviderError(std::current_exception(), ProviderID::openAI);
    }
}

} // namespace

OpenAIAdapter::OpenAIAdapter(Configuration configuration)
    : ProviderAdapter(tessary::descriptor(ProviderID::openAI))
    , m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QCoro::Task<QList<ModelDescriptor>> OpenAIAdapter::discoverModels(CancellationToken cancellation)
{
    return runDiscovery(m_configuration, std::move(cancellation));
}

} // namespace tessary
