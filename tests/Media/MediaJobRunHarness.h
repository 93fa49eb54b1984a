#pragma once

#include <QCoro/QCoroTask>

#include "DetachedTask.h"
#include "ManualClock.h"
#include "MediaJobFixtures.h"
#include "MediaQueueError.h"
#include "RecoverableImageGenerating.h"
#include "runMediaJob.h"

#include <QCoreApplication>
#include <QHash>

#include <exception>
#include <functional>
#include <memory>

// The run ended with an error of this type and this case.
#define COMPARE_ERROR_CASE(result, Type, expected)                     \
    do {                                                               \
        const std::optional<Type> failure_ = (result).errorAs<Type>(); \
        QVERIFY2(failure_, qPrintable((result).errorMessage()));       \
        QCOMPARE(failure_->errorCase(), expected);                     \
    } while (false)

namespace tessary::test {

// Bytes that read as a PNG, different per `tag`.
inline QByteArray pngBytes(char tag = 'a')
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(24, tag);
}

inline GeneratedImage imageWithBytes(char tag = 'a', std::optional<QString> mimeType = std::nullopt)
{
    return GeneratedImage{QUuid::createUuid(), std::nullopt, pngBytes(tag), std::move(mimeType)};
}

inline GeneratedImage imageAtLink(const QString &url)
{
    return GeneratedImage{QUuid::createUuid(), QUrl(url), std::nullopt, std::nullopt};
}

inline QList<GeneratedImage> imagesWithBytes(int count)
{
    QList<GeneratedImage> images;
    for (int k = 0; k < count; ++k)
        images << imageWithBytes(char('a' + k));
    return images;
}

// A cloud job of `requests` requests of `count` images on a provider with task look-up.
inline MediaImageJob cloudJob(int requests = 1, int count = 2, MediaJobState state = MediaJobState::unsent)
{
    MediaImageJob job = sampleJob(requests, count, state);
    job.model = ModelDescriptor{ModelID(QStringLiteral("runware:runware:100@1")), QStringLiteral("Runware 100")};
    return job;
}

// One scripted answer of a submission or look-up.
struct ScriptedAnswer {
    std::optional<QList<GeneratedImage>> images;
    std::exception_ptr error;

    static ScriptedAnswer pending() { return {}; }
    static ScriptedAnswer finished(QList<GeneratedImage> images) { return {std::move(images), nullptr}; }
    template <class E>
    static ScriptedAnswer failure(E error)
    {
        return {std::nullopt, std::make_exception_ptr(std::move(error))};
    }
};

// A provider with task look-up that answers from scripts and counts what it was asked.
// Without a scripted answer a submission is taken and a look-up finds the task running.
class ScriptedRecoverableBackend final : public RecoverableImageGenerating {
public:
    QList<ScriptedAnswer> submitAnswers;
    QList<ScriptedAnswer> pollAnswers;
    QHash<QUuid, int> submissions;
    QList<ImageGenerationRequest> submittedRequests;
    QList<QUuid> lookUps;
    // Runs as a call arrives, before it answers.
    std::function<void()> onCall;

    int submissionCount() const
    {
        int total = 0;
        for (int count : std::as_const(submissions))
            total += count;
        return total;
    }
    int providerCalls() const { return submissionCount() + int(lookUps.size()); }

    QCoro::Task<QList<ModelDescriptor>> imageModels() override { co_return QList<ModelDescriptor>(); }
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest, ModelDescriptor, GenerationContext) override
    {
        auto [stream, continuation] = AsyncStream<ImageGenerationEvent>::make();
        continuation.fail(std::runtime_error("this provider is used through its task interface"));
        return std::move(stream);
    }

    QCoro::Task<std::optional<QList<GeneratedImage>>> submit(ImageGenerationRequest request, ModelDescriptor,
                                                             QUuid taskID, CancellationToken) override
    {
        ++submissions[taskID];
        submittedRequests << request;
        if (onCall)
            onCall();
        return answer(submitAnswers);
    }

    QCoro::Task<std::optional<QList<GeneratedImage>>> poll(QUuid taskID, int, CancellationToken) override
    {
        lookUps << taskID;
        if (onCall)
            onCall();
        return answer(pollAnswers);
    }

private:
    static QCoro::Task<std::optional<QList<GeneratedImage>>> answer(QList<ScriptedAnswer> &script)
    {
        const ScriptedAnswer next = script.isEmpty() ? ScriptedAnswer::pending() : script.takeFirst();
        if (next.error)
            std::rethrow_exception(next.error);
        co_return next.images;
    }
};

// A provider without look-up: each render streams the scripted events, then ends or fails.
class ScriptedStreamBackend final : public ImageGenerating {
public:
    struct Render {
        QList<ImageGenerationEvent> events;
        std::exception_ptr failure;
    };
    QList<Render> renders;
    QList<ImageGenerationRequest> requests;

    QCoro::Task<QList<ModelDescriptor>> imageModels() override { co_return QList<ModelDescriptor>(); }
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor,
                                               GenerationContext) override
    {
        requests << request;
        auto [stream, continuation] = AsyncStream<ImageGenerationEvent>::make();
        const Render render = renders.isEmpty() ? Render{} : renders.takeFirst();
        for (const ImageGenerationEvent &event : render.events)
            continuation.yield(event);
        if (render.failure)
            continuation.fail(render.failure);
        else
            continuation.finish();
        return std::move(stream);
    }
};

// The owner's side of a run: the saves it accepted, the deliveries it got, and a save that
// fails on purpose. A crash at save n also fails every save after it, as a dead process saves
// nothing more.
struct OwnerLog {
    QList<MediaImageJob> saves;
    QList<QList<GeneratedImage>> deliveries;
    QList<GeneratedImageRecipe> recipes;
    int saveCalls = 0;
    int failingSave = -1;
    bool crash = false;
    bool failDelivery = false;

    QList<MediaJobState> savedStates() const
    {
        QList<MediaJobState> states;
        for (const MediaImageJob &job : saves)
            states << job.state;
        return states;
    }
    const MediaImageJob &lastSaved() const { return saves.last(); }
};

// Everything a run takes, with the log, the clock and the cancellation the test drives.
struct RunHarness {
    std::shared_ptr<OwnerLog> log = std::make_shared<OwnerLog>();
    std::shared_ptr<CloudMediaScheduler> scheduler = std::make_shared<CloudMediaScheduler>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    CancellationSource cancellation;
    std::optional<MediaPromptRewriter> rewriter;
    std::function<GuardedImageLoader()> makeLoader;

    MediaJobRecorder recorder() const
    {
        return [log = log](const MediaImageJob &job) {
            const int call = log->saveCalls++;
            if (log->failingSave >= 0 && (call == log->failingSave || (log->crash && call > log->failingSave)))
                throw MediaQueueError(MediaQueueError::Case::saveFailed);
            log->saves << job;
        };
    }
    MediaImageDelivery delivery() const
    {
        return [log = log](const QList<GeneratedImage> &images, const GeneratedImageRecipe &recipe) {
            if (log->failDelivery)
                throw std::runtime_error("the owner could not take the images");
            log->deliveries << images;
            log->recipes << recipe;
        };
    }

    QCoro::Task<MediaImageJob> start(const MediaImageJob &job, std::shared_ptr<ImageGenerating> backend,
                                     bool returnsAfterDelivery = false)
    {
        MediaJobRunEnvironment environment;
        environment.cancellation = cancellation.token();
        environment.clock = clock.get();
        environment.makeLoader = makeLoader;
        return runMediaJob(job, std::move(backend), returnsAfterDelivery, rewriter, recorder(), delivery(), *scheduler,
                           environment);
    }
};

// How a run ended.
struct RunResult {
    bool finished = false;
    std::optional<MediaImageJob> job;
    std::exception_ptr error;

    template <class E>
    std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    QString errorMessage() const
    {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const TessaryError &e) {
            return e.message();
        } catch (...) {
        }
        return QStringLiteral("<not a TessaryError>");
    }
};

inline QCoro::Task<> keepResult(std::shared_ptr<RunResult> result, QCoro::Task<MediaImageJob> task)
{
    try {
        MediaImageJob job = co_await std::move(task);
        result->job = job;
    } catch (...) {
        result->error = std::current_exception();
    }
    result->finished = true;
}

// Starts a run and keeps what it ends with.
inline std::shared_ptr<RunResult> launch(QCoro::Task<MediaImageJob> task)
{
    auto result = std::make_shared<RunResult>();
    startDetached(keepResult(result, std::move(task)));
    return result;
}

inline void settleEvents()
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents();
}

// Runs to the end, moving the manual clock on by `step` whenever the run sleeps on it.
inline RunResult runToEnd(QCoro::Task<MediaImageJob> task, ManualClock *clock = nullptr,
                          std::chrono::nanoseconds step = std::chrono::seconds(2))
{
    const auto result = launch(std::move(task));
    // A run that waits for something else than the clock (a place, a download) is left
    // unfinished after a while of nothing happening.
    for (int idle = 0; !result->finished && idle < 50;) {
        settleEvents();
        if (!result->finished && clock && clock->sleeperCount() > 0) {
            clock->advance(step);
            idle = 0;
        } else {
            ++idle;
        }
    }
    return *result;
}

} // namespace tessary::test
