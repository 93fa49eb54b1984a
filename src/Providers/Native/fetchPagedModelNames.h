#pragma once

#include "Cancellation.h"
#include "NativeProviderConnection.h"
#include "ProviderID.h"
#include "ProviderRequest.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tessary {

// One page of a provider's model list: the names it holds and the token of the next page.
struct ModelListPage {
    QStringList names;
    // Absent or empty on the last page.
    std::optional<QString> nextPageToken;
};

// How one provider pages its model list.
struct ModelListPaging {
    static constexpr qsizetype maximumPageTokenBytes = 4096;

    // Most pages one listing may fetch.
    int maximumPages = 8;
    // Bytes all pages of one listing may use together.
    qint64 maximumResponseBytes = 2'097'152;
    // The GET request of the page after `pageToken` (absent: the first page).
    std::function<ProviderRequest(const std::optional<QString> &pageToken)> request;
    // Throws json::JsonCodingError for a page that is not of the provider's shape.
    std::function<ModelListPage(QByteArrayView body)> decode;
};

// The names of every page, in order of first appearance, each name once. Each request may
// read only what the earlier pages left of the byte budget. A page token must be free of
// surrounding white space, at most 4096 UTF-8 bytes and new, and a token on the last allowed
// page fails rather than cut the list short: all of these, an undecodable page and zero
// allowed pages throw ProviderTransportError::malformedFrame, a spent budget responseTooLarge.
// Cancellation is checked before each page. Errors are not mapped; nothing partial returns.
QCoro::Task<QStringList> fetchPagedModelNames(ProviderID provider, NativeProviderConnection connection,
                                              ModelListPaging paging, CancellationToken cancellation);

// The request of one page, made with the resolved key.
using KeyedPageRequest = std::function<ProviderRequest(const QString &apiKey, const std::optional<QString> &pageToken)>;

// Resolves the connection's key, then fetchPagedModelNames with `paging`, its request made by
// `request` for that key. Every failure is mapped to the provider's ProviderError.
QCoro::Task<QStringList> discoverPagedModelNames(ProviderID provider, NativeProviderConnection connection,
                                                 ModelListPaging paging, KeyedPageRequest request,
                                                 CancellationToken cancellation);

// The GET of a model-list page: `path` under the connection's origin with the `query` items and,
// after the first page, `tokenName` with the percent-encoded token; the connection's time-out
// and the one header that carries the key.
ProviderRequest modelListPageRequest(const NativeProviderConnection &connection, const QString &path,
                                     const QList<std::pair<QString, QString>> &query, const QString &tokenName,
                                     const std::optional<QString> &pageToken, const QByteArray &keyHeader,
                                     const QByteArray &keyValue);

} // namespace tessary
