#pragma once

#include "Cancellation.h"
#include "HuggingFaceHubImageModel.h"
#include "ProviderTransport.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace tessary {

// The Hugging Face Hub origin, made once.
const QUrl &huggingFaceHubOrigin();

// Finds Hub repositories the local image runtime can run.
class HuggingFaceHubSearching {
public:
    virtual ~HuggingFaceHubSearching() = default;
    // The runnable hits for the query, in the Hub's order, at most 25. Throws
    // HuggingFaceHubSearchError or the transport's error as it is.
    virtual QCoro::Task<QList<HuggingFaceHubImageModel>> search(QString query, CancellationToken cancellation = {}) = 0;
};

// The Hub search over a provider transport: one anonymous listing request per search (no key
// is ever sent), the runnable entries of its reply kept.
class HuggingFaceHubSearchClient final : public HuggingFaceHubSearching {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        // Always the Hub origin outside tests.
        QUrl origin = huggingFaceHubOrigin();
        // Idle time-out of the listing request.
        std::chrono::milliseconds requestTimeout{15'000};
    };

    static constexpr qsizetype longestQuery = 100; // user-perceived characters, after trimming
    static constexpr qsizetype resultLimit = 25;
    static constexpr qint64 maximumResponseBytes = 1'048'576;

    explicit HuggingFaceHubSearchClient(Configuration configuration);

    QCoro::Task<QList<HuggingFaceHubImageModel>> search(QString query, CancellationToken cancellation = {}) override;

    // The listing URL for the query; throws HuggingFaceHubSearchError::queryTooLong.
    QUrl makeRequest(const QString &query) const;

    // The runnable models of a listing body, at most 25; throws
    // HuggingFaceHubSearchError::malformedResponse for a body that is no listing.
    static QList<HuggingFaceHubImageModel> runnableModels(QByteArrayView body);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
