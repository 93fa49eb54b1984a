#pragma once

#include "Cancellation.h"
#include "ModelDescriptor.h"
#include "OpenRouterCatalogCache.h"
#include "OpenRouterImageCatalogModel.h"
#include "ProviderTransport.h"
#include "resolveProviderCredential.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

// The OpenRouter API origin, made once.
const QUrl &openRouterOrigin();

// The two headers by which OpenRouter attributes requests to this app; every OpenRouter
// request carries both.
const QList<QPair<QByteArray, QByteArray>> &openRouterAttributionHeaders();

// Reads OpenRouter's live text and image catalogues and keeps the image catalogue in the
// shared cache. Every failure leaves as a ProviderError for OpenRouter, except a failure of
// the credential source, which passes as it is. Copies share one configuration.
class OpenRouterCatalogClient {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        std::shared_ptr<OpenRouterCatalogCache> cache;
        // Always the OpenRouter origin outside tests.
        QUrl origin = openRouterOrigin();
        // Idle time-out of a catalogue read, never a limit on its total time.
        std::chrono::milliseconds requestTimeout{60'000};
    };

    static constexpr qint64 maximumTextCatalogBytes = 16'777'216;
    static constexpr qint64 maximumImageCatalogBytes = 8'388'608;

    explicit OpenRouterCatalogClient(Configuration configuration);

    const Configuration &configuration() const { return *m_configuration; }

    // The usable text models followed by the usable image models (the cache refreshed on the
    // way). One catalogue failing is forgiven while the other gives a model; when together
    // they give none, the text read's failure is thrown, else the image read's, else
    // malformedResponse. Without a key nothing is sent.
    QCoro::Task<QList<ModelDescriptor>> models(CancellationToken cancellation = {}) const;
    // The usable text models.
    QCoro::Task<QList<ModelDescriptor>> textModels(QString key, CancellationToken cancellation = {}) const;
    // The usable entries of the image catalogue; without a key, the stored one is used.
    QCoro::Task<QList<OpenRouterImageCatalogModel>> imageCatalog(std::optional<QString> key,
                                                                 CancellationToken cancellation = {}) const;
    // imageCatalog, the cache replaced with its entries, and their descriptors.
    QCoro::Task<QList<ModelDescriptor>> imageModels(QString key, CancellationToken cancellation = {}) const;
    // The catalogue entry of one image model: from the cache, else from a fresh read (which
    // refreshes the cache). invalidRequest when the model is in neither.
    QCoro::Task<OpenRouterImageCatalogModel> imageModel(QString id, CancellationToken cancellation = {}) const;
    // The body of one authorised GET of `path` below the origin, at most `limit` bytes.
    QCoro::Task<QByteArray> fetch(QString path, QString key, qint64 limit, CancellationToken cancellation = {}) const;

    // The work done on a catalogue's body, off the main thread in the client. Both throw
    // malformedResponse for a body that is not the catalogue.
    static QList<ModelDescriptor> textModelDescriptors(QByteArrayView body);
    static QList<OpenRouterImageCatalogModel> usableImageModels(QByteArrayView body);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
