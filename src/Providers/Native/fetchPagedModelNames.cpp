#include "fetchPagedModelNames.h"

#include "JsonCodingError.h"
#include "NativeProviderFrame.h"
#include "ProviderTransportError.h"
#include "mapProviderError.h"

#include <QSet>
#include <QUrlQuery>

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

QCoro::Task<QStringList> discoverPagedModelNames(ProviderID provider, NativeProviderConnection connection,
                                                 ModelListPaging paging, KeyedPageRequest request,
                                                 CancellationToken cancellation)
{
    try {
        const QString key = co_await NativeProviderFrame::requireCredential(connection.credential, provider);
        paging.request = [&request, &key](const std::optional<QString> &pageToken) { return request(key, pageToken); };
        co_return co_await fetchPagedModelNames(provider, connection, std::move(paging), std::move(cancellation));
    } catch (...) {
        throw mapProviderError(std::current_exception(), provider);
    }
}

ProviderRequest modelListPageRequest(const NativeProviderConnection &connection, const QString &path,
                                     const QList<std::pair<QString, QString>> &query, const QString &tokenName,
                                     const std::optional<QString> &pageToken, const QByteArray &keyHeader,
                                     const QByteArray &keyValue)
{
    QUrl url = NativeProviderFrame::endpoint(connection.origin, path);
    QUrlQuery items;
    for (const auto &[name, value] : query)
        items.addQueryItem(name, value);
    if (pageToken)
        items.addQueryItem(tokenName, QString::fromLatin1(QUrl::toPercentEncoding(*pageToken)));
    url.setQuery(items);

    ProviderRequest request;
    request.method = QByteArrayLiteral("GET");
    request.request.setUrl(url);
    request.request.setTransferTimeout(int(connection.requestTimeout.count()));
    request.request.setRawHeader(keyHeader, keyValue);
    return request;
}

} // namespace tessary
