#pragma once

// The local runs' tests: a router whose local image backend is scripted stream by stream, the
// real runs wired in, and the hold's pauses on a manual clock.

#include "ImageQueueTestSupport.h"

#include "ImageLocalRuns.h"
#include "ManualClock.h"

namespace tessary::test {

inline const QString busyRefusalText =
    QStringLiteral("Another local image is still rendering. Wait for it to finish or cancel it, then try again.");
inline const QString unconfirmedStopText = QStringLiteral(
    "The renderer has not confirmed that it stopped. Queued batches are kept. Choose Retry Stop Current Batch before "
    "continuing.");

// An image backend whose renders the test drives: every generate call is recorded with the
// producer's end of its stream, and `onGenerate` may answer it at once.
class ScriptedImageBackend final : public ImageGenerating {
public:
    struct Call {
        ImageGenerationRequest request;
        AsyncStream<ImageGenerationEvent>::Continuation out;
        // Set when the request's shared cancellation fires.
        std::shared_ptr<bool> cancelRequested;
    };

    QCoro::Task<QList<ModelDescriptor>> imageModels() override { co_return QList<ModelDescriptor>{}; }

    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor,
                                               GenerationContext) override
    {
        auto made = AsyncStream<ImageGenerationEvent>::make();
        Call call{request, made.second, std::make_shared<bool>(false)};
        if (request.cancellation) {
            request.cancellation->addHandler(QUuid::createUuid(), [flag = call.cancelRequested] { *flag = true; });
        }
        calls.append(call);
        if (onGenerate)
            onGenerate(call);
        return std::move(made.first);
    }

    // Ends every stream still open, so no run waits on one after its test.
    void finishAll()
    {
        for (const Call &call : std::as_const(calls))
            call.out.finish();
    }

    QList<Call> calls;
    std::function<void(const Call &)> onGenerate;
};

inline GeneratedImage urlImage(const QString &url)
{
    GeneratedImage image;
    image.url = QUrl(url);
    return image;
}

// Runs what the event loop holds, without waiting for time to pass.
inline void drainEvents()
{
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The router path over the scripted backend, with the real runs.
struct LocalRunBench {
    static inline const QString localModelID = QStringLiteral("localKelvo:z-image-turbo");

    WorkspaceHarness harness;
    ManualClock clock;
    std::shared_ptr<ScriptedImageBackend> backend = std::make_shared<ScriptedImageBackend>();
    ModelDescriptor local = imageModel(localModelID, readyLocalOptions());

    ~LocalRunBench()
    {
        if (harness.model)
            harness.model->clearQueueHold();
        harness.model.reset();
        backend->finishAll();
        drainEvents();
    }

    ImageGenerationViewModel &workspace(int steps = 25)
    {
        harness.useProviders({{ProviderID::localKelvo, {local}}});
        harness.configuration.providerRouter = std::make_shared<ProviderRouter>(
            harness.registry, ProviderRouter::ChatBackends{},
            ProviderRouter::ImageBackends{{ProviderID::localKelvo, backend}}, [] { return SystemResourceSnapshot{}; },
            std::make_shared<TessaryAdmission>(), nullptr, std::make_shared<PassThroughWrapping>());
        harness.configuration.clock = &clock;
        addLocalImageRuns(harness.configuration.runs);
        ImageGenerationViewModel &model = harness.make();
        model.setProviderModels({local});
        model.setSelectedProviderModelID(ModelID(localModelID));
        model.setSelectedModelID(ModelID(localModelID).modelIdentifier());
        model.setPrompt(QStringLiteral("A lighthouse at dusk"));
        model.setSteps(steps);
        return model;
    }

    // A batch saved in an earlier run: it comes back waiting, with the queue paused.
    void saveWaitingBatch(int images = 1)
    {
        ImageGenerationRequest request;
        request.model = local.id.modelIdentifier();
        request.prompt = QStringLiteral("A saved batch");
        request.steps = 25;
        request.size = QStringLiteral("768x768");
        QList<ImageGenerationRequest> requests;
        for (int i = 0; i < images; ++i)
            requests.append(request);
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::provider(local.id);
        recipe.prompt = request.prompt;
        recipe.steps = 25;
        recipe.size = request.size;
        recipe.imageCount = images;
        MediaImageJob job = MediaImageJob::capture(recipe, local, local.displayName, requests);
        job.ordinal = 0;
        harness.queue->save({job});
    }

    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        drainEvents();
    }
};

} // namespace tessary::test
