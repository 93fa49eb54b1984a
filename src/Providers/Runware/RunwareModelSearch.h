#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "ProviderAdapter.h"
#include "ProviderTransport.h"
#include "RunwareDiscoveredModelStore.h"
#include "RunwareSearchModel.h"
#include "RunwareTaskWire.h"
#include "TessaryError.h"
#include "resolveProviderCredential.h"

#include <functional>
#include <memory>

namespace tessary {

// Why a search of Runware's catalogue did not run or could not be read.
class RunwareModelSearchError : public TessaryError {
public:
    enum class Case { queryTooLong, missingCredential, malformedResponse, emptyQuery };

    explicit RunwareModelSearchError(Case c)
        : m_case(c)
    {}
    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const RunwareModelSearchError &a, const RunwareModelSearchError &b)
    {
        return a.m_case == b.m_case;
    }

private:
    Case m_case;
};

// The search text as it is sent: trimmed, 1 to 100 characters; RunwareModelSearchError
// otherwise.
QString validatedRunwareSearchQuery(const QString &text);

// A search of Runware's public checkpoints.
class RunwareModelSearching {
public:
    virtual ~RunwareModelSearching() = default;
    // At most 25 models, in the order of Runware's reply.
    virtual QCoro::Task<QList<RunwareSearchModel>> search(QString query, QString key,
                                                          CancellationToken cancellation = {}) = 0;
};

// One "modelSearch" task per search; nothing is stored.
class RunwareModelSearchClient final : public RunwareModelSearching {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        // A new random UUID when absent.
        std::function<QUuid()> taskID;
        QUrl apiOrigin = runwareAPIOrigin();
    };

    static constexpr qint64 maximumReplyBytes = 1'048'576;
    static constexpr int requestTimeoutMilliseconds = 20'000;
    static constexpr qsizetype maximumResults = 25;

    explicit RunwareModelSearchClient(Configuration configuration);

    QCoro::Task<QList<RunwareSearchModel>> search(QString query, QString key,
                                                  CancellationToken cancellation = {}) override;

    static QByteArray searchTask(const QString &query, const QUuid &taskUUID);
    // The models of a reply to the task: Runware's error as a ProviderError (key redacted),
    // RunwareModelSearchError malformedResponse for a reply without usable results, the JSON
    // reader's error for text that is no JSON.
    static QList<RunwareSearchModel> parseResponse(QByteArrayView body, const QUuid &taskUUID, const QString &key);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

// Runware in the provider registry: the curated models and the adopted ones. Discovery runs
// one search, whose results are not used, so a bad key or an unreachable service fails it.
class RunwareCatalogAdapter final : public ProviderAdapter {
public:
    RunwareCatalogAdapter(ProviderCredentialSource credential, std::shared_ptr<RunwareModelSearching> searcher,
                          std::shared_ptr<RunwareDiscoveredModelStore> store);

    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;
    QList<ModelDescriptor> fallbackModels() const override;

private:
    ProviderCredentialSource m_credential;
    std::shared_ptr<RunwareModelSearching> m_searcher;
    std::shared_ptr<RunwareDiscoveredModelStore> m_store;
};

} // namespace tessary
