#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "ImageGenerating.h"
#include "KelvoImageWire.h"

#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

class KelvoHTTPClient;
class LocalImageAdmissionRecovery;

// The job service of the bridge's image API: models, one render job, its status and its stop.
class KelvoImageJobServing {
public:
    virtual ~KelvoImageJobServing() = default;

    virtual QCoro::Task<QList<ImageModel>> models() = 0;
    // `modelName` is shown when the bridge says the model is not downloaded.
    virtual QCoro::Task<ImageJob> submit(ImageGenerationRequest request, QString modelName,
                                         CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<ImageProgress> status(QString jobID, CancellationToken cancellation = {}) = 0;
    // Returns only once the bridge accepted the stop.
    virtual QCoro::Task<> cancel(QString jobID) = 0;
    // Removes a finished job and its output from the bridge.
    virtual QCoro::Task<> deleteJob(QString jobID) = 0;
    // The finished image at `url`, checked to be PNG, JPEG or WebP.
    virtual QCoro::Task<GeneratedImage> fetchOutputImage(QUrl url, CancellationToken cancellation = {}) = 0;
    // The bridge that runs the jobs, when the service is the bridge client itself.
    virtual std::optional<QUrl> bridgeBaseURL() const { return std::nullopt; }
};

// Asks `service` to stop each job, one after another, whatever the earlier ones answered;
// fails with KelvoImageStopPending naming every job whose stop was not confirmed.
QCoro::Task<> stopLocalImageJobs(QStringList jobIDs, std::shared_ptr<KelvoImageJobServing> service);

// Whether an error means the bridge was out of reach or its reply was lost: the bridge being
// unavailable, an unreadable or too large reply, or any failure of the connection itself.
bool isBridgeUnreachableError(const std::exception_ptr &error);

// A path the bridge at `base` reported, resolved against it; only http and https.
std::optional<QUrl> resolvedBridgeURL(const QUrl &base, const std::optional<QString> &path);
// Same scheme, host and effective port.
bool isSameBridgeOrigin(const QUrl &base, const QUrl &url);

// The client of the local bridge's image API. Every reply is read under a byte cap (an
// announced length above it is refused before the body), a lost submit reply is recovered by
// looking the job up under the client's own id, and a render streams as events (generate):
// submitted, polled every half second, its image fetched from the bridge's own origin, the
// bridge's copy deleted, and a job that ends early stopped with confirmation.
class KelvoImageBackend final : public ImageGenerating,
                                public KelvoImageJobServing,
                                public std::enable_shared_from_this<KelvoImageBackend> {
public:
    struct Configuration {
        QUrl baseURL = QUrl(QStringLiteral("http://127.0.0.1:5300"));
        std::shared_ptr<KelvoHTTPClient> client;
        qint64 maximumResponseBytes = 1'048'576;
        qint64 maximumOutputImageBytes = 52'428'800;
        // How often one bridge contact is tried before it counts as failed, and the wait between.
        int recoveryAttempts = 5;
        std::chrono::milliseconds recoveryDelay{1'000};
        std::chrono::milliseconds pollInterval{500};
        std::chrono::milliseconds requestTimeout{60'000};
        std::chrono::milliseconds statusTimeout{10'000};
        AsyncClock *clock = &SystemClock::shared();
        // Told of every confirmed stop; may be absent.
        std::shared_ptr<LocalImageAdmissionRecovery> recovery;
    };

    // Made through make(): a render's producer keeps the backend alive.
    static std::shared_ptr<KelvoImageBackend> make(Configuration configuration);

    const Configuration &configuration() const { return *m_configuration; }

    QCoro::Task<QList<ModelDescriptor>> imageModels() override;
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor model,
                                               GenerationContext context) override;

    QCoro::Task<QList<ImageModel>> models() override;
    QCoro::Task<ImageJob> submit(ImageGenerationRequest request, QString modelName,
                                 CancellationToken cancellation = {}) override;
    QCoro::Task<ImageProgress> status(QString jobID, CancellationToken cancellation = {}) override;
    QCoro::Task<> cancel(QString jobID) override;
    std::optional<QUrl> bridgeBaseURL() const override { return m_configuration->baseURL; }

    QCoro::Task<> deleteJob(QString jobID) override;
    QCoro::Task<GeneratedImage> fetchOutputImage(QUrl url, CancellationToken cancellation = {}) override;

    // A path the bridge reported, resolved against the base URL; only http and https.
    std::optional<QUrl> bridgeURL(const std::optional<QString> &path) const;
    // Same scheme, host and effective port as the bridge.
    bool isSameOrigin(const QUrl &url) const;

private:
    explicit KelvoImageBackend(Configuration configuration);

    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
