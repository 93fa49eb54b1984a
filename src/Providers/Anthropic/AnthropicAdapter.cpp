/*
 * Fetches Anthropic's live model list and turns it into catalogue descriptors. The constructor
 * settles the origin and then shares the connection as const; discovery passes that shared pointer
 * to a free coroutine, which obtains the key, sends one GET, reads the identifiers from the body
 * and hands them to catalogDescriptors. Whatever is thrown along the way leaves through
 * mapProviderError.
 */
#include "AnthropicAdapter.h"

#include "AnthropicMessagesRequest.h"
#include "AnthropicModelsResponse.h"
#include "CuratedModelCatalog.h"
#include "JsonCodingError.h"
#include "NativeProviderFrame.h"
#include "ProviderTransportError.h"
#include "mapProviderError.h"

#include <QUrlQuery>

namespace tessary {

const QUrl &anthropicOrigin()
{
    static const QUrl origin(QStringLiteral("https://api.anthropic.com"));
    return origin;
}

namespace {

// Takes its parameters by value so that they live in the coroutine's frame: the adapter may be
// destroyed while the request is still running.
QCoro::Task<QList<ModelDescriptor>> fetchAnthropicModels(std::shared_ptr<const NativeProviderConnection> connection,
                                                         CancellationToken cancellation)
{
    constexpr ProviderID provider = ProviderID::anthropic;
    try {
        const QString key = co_await NativeProviderFrame::requireCredential(connection->credential, provider);
        // Obtaining the key may suspend, so a cancellation that arrived meanwhile is noticed here,
        // before a request is built.
        cancellation.throwIfCancelled();

        ProviderRequest request;
        request.method = QByteArrayLiteral("GET");
        QUrl url = NativeProviderFrame::endpoint(connection->origin, QStringLiteral("v1/models"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("limit"), QString::number(AnthropicAdapter::modelListLimit));
        url.setQuery(query);
        request.request.setUrl(url);
        request.request.setTransferTimeout(int(connection->requestTimeout.count()));
        AnthropicMessagesRequest::setCommonHeaders(request.request, key);

        const ProviderDataResponse response = co_await connection->transport->data(
            std::move(request),
            NativeProviderFrame::responsePolicy(provider, *connection, AnthropicAdapter::maximumModelListBytes),
            cancellation);
        QStringList identifiers;
        try {
            identifiers = AnthropicModelsResponse::modelIDs(response.body);
        } catch (const json::JsonCodingError &) {
            // An unreadable body becomes a transport error first, and the outer handler then maps
            // that.
            throw ProviderTransportError::malformedFrame();
        }
        co_return catalogDescriptors(provider, identifiers);
    } catch (...) {
        throw mapProviderError(std::current_exception(), provider);
    }
}

} // namespace

AnthropicAdapter::AnthropicAdapter(NativeProviderConnection connection)
    : ProviderAdapter(tessary::descriptor(ProviderID::anthropic))
{
    // Must happen before the move below, after which the connection is const and shared.
    if (connection.origin.isEmpty())
        connection.origin = anthropicOrigin();
    m_connection = std::make_shared<const NativeProviderConnection>(std::move(connection));
}

QCoro::Task<QList<ModelDescriptor>> AnthropicAdapter::discoverModels(CancellationToken cancellation)
{
    return fetchAnthropicModels(m_connection, std::move(cancellation));
}

} // namespace tessary
