#include "fetchPagedModelNames.h"

#include "JsonCodingError.h"
#include "NativeProviderFrame.h"
#include "ProviderTransportError.h"

#include <QSet>

namespace tessary {

QCoro::Task<QStringList> fetchPagedModelNames(ProviderID provider, NativeProviderConnection connection,
                                              ModelListPaging paging, CancellationToken cancellation)
{
    if (paging.maximumPages <= 0)
        throw ProviderTransportError::malformedFrame();

    qint64 remainingBytes = paging.maximumResponseBytes;
    QStringList names;
    QSet<QString> namesSeen;
    QSet<QString> tokensSeen;
    std::optional<QString> pageToken;
    for (int page = 0;; ++page) {
        cancellation.throwIfCancelled();
        if (remainingBytes <= 0)
            throw ProviderTransportError::responseTooLarge();

        const ProviderDataResponse response = co_await connection.transport->data(
            paging.request(pageToken), NativeProviderFrame::responsePolicy(provider, connection, remainingBytes),
            cancellation);
        ModelListPage decoded;
        try {
            decoded = paging.decode(response.body);
        } catch (const json::JsonCodingError &) {
            throw ProviderTransportError::malformedFrame();
        }
        for (QString &name : decoded.names) {
            if (!namesSeen.contains(name)) {
                namesSeen.insert(name);
                names.append(std::move(name));
            }
        }

        if (!decoded.nextPageToken || decoded.nextPageToken->isEmpty())
            break;
        const QString &token = *decoded.nextPageToken;
        const bool clean = token.trimmed() == token && token.toUtf8().size() <= ModelListPaging::maximumPageTokenBytes;
        if (!clean || page + 1 >= paging.maximumPages || tokensSeen.contains(token))
            throw ProviderTransportError::malformedFrame();
        tokensSeen.insert(token);
        remainingBytes -= response.body.size();
        pageToken = token;
    }
    co_return names;
}

} // namespace tessary
