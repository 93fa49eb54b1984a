#pragma once

#include "Cancellation.h"
#include "HuggingFaceHubSearchClient.h"
#include "HuggingFaceInferenceImageModel.h"
#include "ProviderTransport.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace tessary {

// Finds text-to-image models that Hugging Face serves live itself ("hf-inference").
class HuggingFaceInferenceModelSearching {
public:
    virtual ~HuggingFaceInferenceModelSearching() = default;
    // The qualifying hits for the query, in the Hub's order, at most 25. Throws
    // HuggingFaceHubSearchError or the transport's error as it is.
    virtual QCoro::Task<QList<HuggingFaceInferenceImageModel>> search(QString query,
                                                                      CancellationToken cancellation = {}) = 0;
};

// The search over a provider transport: one anonymous listing request (no key is ever sent).
class HuggingFaceInferenceModelSearchClient final : public HuggingFaceInferenceModelSearching {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        // Always the Hub origin outside tests.
        QUrl origin = huggingFaceHubOrigin();
        std::chrono::milliseconds requestTimeout{15'000};
    };

    static constexpr qsizetype longestQuery = 100; // user-perceived characters, after trimming
    static constexpr qsizetype resultLimit = 25;
    static constexpr qint64 maximumResponseBytes = 1'048'576;

    explicit HuggingFaceInferenceModelSearchClient(Configuration configuration);

    QCoro::Task<QList<HuggingFaceInferenceImageModel>> search(QString query,
                                                              CancellationToken cancellation = {}) override;

    // The listing URL for the query; throws HuggingFaceHubSearchError::queryTooLong.
    QUrl makeRequest(const QString &query) const;
    // The qualifying models of a listing body, at most 25; throws
    // HuggingFaceHubSearchError::malformedResponse for a body that is no listing.
    static QList<HuggingFaceInferenceImageModel> liveModels(QByteArrayView body);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
