#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "ProviderTransport.h"
#include "RecoverableImageGenerating.h"
#include "RunwareDiscoveredModelStore.h"
#include "RunwareTaskWire.h"
#include "resolveProviderCredential.h"

#include <functional>
#include <memory>

namespace tessary {

// Runware's image service: one imageInference task per request under a task UUID the caller
// chose, read back with getResponse tasks under the same UUID. Serves the image pipeline as
// an event stream and the persisted media jobs through submit and poll. Keeps no state.
class RunwareImageAdapter final : public RecoverableImageGenerating {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        // Task UUIDs of the interactive path; a new random UUID when absent.
        std::function<QUuid()> taskID;
        // The adopted models; the curated ones alone when absent.
        std::shared_ptr<RunwareDiscoveredModelStore> discoveredModels;
        QUrl apiOrigin = runwareAPIOrigin();
        // Measures the interactive path's pauses between polls; the continuous clock when absent.
        AsyncClock *clock = nullptr;
    };

    static constexpr qint64 maximumReplyBytes = 4'194'304;
    static constexpr qsizetype maximumBodyBytes = 50'331'648;
    static constexpr int requestTimeoutMilliseconds = 60'000;
    static constexpr qsizetype maximumPromptScalars = 1900;
    static constexpr int maximumPolls = 300;
    static constexpr std::chrono::seconds pollInterval{2};

    using Reply = RunwareTaskWire::Reply;

    explicit RunwareImageAdapter(Configuration configuration);

    QCoro::Task<QList<ModelDescriptor>> imageModels() override;
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor model,
                                               GenerationContext context) override;
    QCoro::Task<std::optional<QList<GeneratedImage>>> submit(ImageGenerationRequest request, ModelDescriptor model,
                                                             QUuid taskID, CancellationToken cancellation) override;
    QCoro::Task<std::optional<QList<GeneratedImage>>> poll(QUuid taskID, int imageCount,
                                                           CancellationToken cancellation) override;

    // The curated Runware image models, then the adopted ones not already listed.
    QList<ModelDescriptor> catalogModels() const;

    // The imageInference task for a checked request and its resolved model, keys sorted.
    // ProviderError invalidRequest when it cannot be encoded within the body limit.
    static QByteArray inferenceTask(const ImageGenerationRequest &request, const ModelDescriptor &model, int width,
                                    int height, const QUuid &taskUUID);
    static QByteArray getResponseTask(const QUuid &taskUUID);
    // The prompt as sent: trimmed, a stand-in when shorter than 2 scalars, and within 1900
    // scalars, cut at a word where it can be.
    static QString positivePrompt(const QString &prompt);
    // What a reply with HTTP 200 says about the task: nothing while any of its images is still
    // being made, the images once every expected one is finished. Its error entries are read by
    // RunwareTaskWire::readTaskErrors (a refused submission, a refused look-up, a task Runware does
    // not know). MediaRemoteTaskError when the task failed (an error entry or a result "status"
    // of "error") or only some of its images did (carrying the finished ones); malformedResponse
    // for a reply outside the rules.
    static std::optional<QList<GeneratedImage>> parseTaskResponse(QByteArrayView body, const QUuid &taskUUID,
                                                                  int expectedCount, const QString &key,
                                                                  Reply kind = Reply::lookUp);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
