// One narrated turn: the narrator's reply streamed through the provider router, the live
// narration, the size limit, the turn's cleanups, and the reply turned into a scene. Stopping a
// turn, confirming or retrying its stop, and Retry of a failed turn.
#include "StoryCoordinator.h"

#include "BackgroundWorkPool.h"
#include "DetachedTask.h"
#include "EventLoop.h"
#include "GenerationContext.h"
#include "InferenceBackend.h"
#include "LocalStreamCleanup.h"
#include "ProviderError.h"
#include "ProviderRouter.h"
#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StoryGeneratedScene.h"
#include "StoryGenerationError.h"
#include "StoryLibraryStoring.h"
#include "StoryLiveNarration.h"
#include "StoryReplyParsing.h"
#include "TessaryError.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// The largest reply a turn reads, in UTF-8 bytes.
constexpr qint64 narratorReplyByteLimit = 262144;

// Suspends until the event loop comes round again, so a turn never runs inside the call that
// started it.
struct TurnLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeFromEventLoop(handle); }
    void await_resume() const noexcept {}
};

// The UTF-8 length of a text that grows at its end: counts what was appended since the last
// call, leaving a high surrogate at the end for the token that brings its low half.
struct UTF8Counter {
    qsizetype counted = 0;
    qint64 bytes = 0;

    void count(const QString &text)
    {
        const qsizetype size = text.size();
        while (counted < size) {
            const char16_t unit = text.at(counted).unicode();
            if (unit < 0x80) {
                bytes += 1;
            } else if (unit < 0x800) {
                bytes += 2;
            } else if (QChar::isHighSurrogate(unit)) {
                if (counted + 1 == size)
                    return;
                if (QChar::isLowSurrogate(text.at(counted + 1).unicode())) {
                    bytes += 4;
                    counted += 2;
                    continue;
                }
                bytes += 3;
            } else {
                bytes += 3;
            }
            ++counted;
        }
    }
};

// The workspace's Stop retries the cleanup; it has no Retry Stop of its own.
QString pendingTextStopMessage(const LocalTextStopPending &pending)
{
    return pending.message().replace(u"Choose Retry Stop"_s, u"Choose Stop again to retry cleanup"_s);
}

QString turnFailureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TessaryError &known) {
        return known.message();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    return u"The story turn failed."_s;
}

std::optional<StoryDocument> listedStory(const QList<StoryDocument> &documents, const QString &id)
{
    for (const StoryDocument &story : documents) {
        if (story.id == id)
            return story;
    }
    return std::nullopt;
}

// The backend's name for the model: what follows the identifier's first colon.
QString backendModelName(const ModelID &model)
{
    const QString raw = model.rawValue();
    const qsizetype colon = raw.indexOf(u':');
    return colon < 0 ? raw : raw.mid(colon + 1);
}

} // namespace

QCoro::Task<> StoryCoordinator::runGeneration(QPointer<StoryCoordinator> self, TurnInputs inputs,
                                              CancellationToken token)
{
    // continueStory stores this task's handle before anything here runs.
    co_await TurnLoopTurn{};
    const GenerationContext context{false, inputs.cleanup, token};
    std::exception_ptr failure;
    QString reply;
    {
        std::shared_ptr<ToolSupportingInferenceBackend> backend;
        try {
            if (!inputs.router)
                throw ProviderError::unavailable(inputs.model.providerID());
            backend = co_await inputs.router->chatBackend(inputs.model, false, token);
        } catch (...) {
            failure = std::current_exception();
        }
        // Released before the cleanups run, so they find the stream already let go.
        std::optional<AsyncStream<InferenceEvent>> stream;
        if (!failure) {
            try {
                stream.emplace(backend->stream(inputs.messages, backendModelName(inputs.model), context));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        UTF8Counter size;
        StoryNarrationStream narration;
        while (!failure) {
            std::optional<InferenceEvent> event;
            try {
                event = co_await stream->next(token);
            } catch (...) {
                failure = std::current_exception();
                break;
            }
            if (!event)
                break;
            if (token.isCancelled()) {
                failure = std::make_exception_ptr(CancelledError());
                break;
            }
            if (event->kind() != InferenceEvent::Kind::token)
                continue;
            reply += event->text();
            size.count(reply);
            if (size.bytes > narratorReplyByteLimit) {
                failure = std::make_exception_ptr(StoryGenerationError(StoryGenerationError::Case::responseTooLarge));
                break;
            }
            const QString &shown = narration.append(event->text());
            if (self && self->m_generationID == inputs.generationID)
                self->showTurnNarration(inputs.generationID, shown);
        }
    }

    const LocalCleanupOutcome cleanup = co_await runCleanupsApart(inputs.cleanup);
    if (cleanup.failure)
        failure = std::make_exception_ptr(stopPendingAfter(cleanup.failure, inputs.cleanup));
    if (!self)
        co_return;
    if (failure) {
        self->failTurn(inputs.generationID, token, failure, inputs.cleanup);
        co_return;
    }

    // Reading, validating and applying the scene replay the story: off the interface thread, on
    // the library's copy of the story, with the new story's checks, which the gates and the
    // turn's illustration ask for next. A copy that changed meanwhile (a picture stored, say) has
    // the scene applied again, off the interface thread too; the result is committed only while
    // the turn is still current.
    struct TurnWork {
        StoryScene scene;
        std::optional<PreparedScene> prepared;
        std::exception_ptr failure;
    };
    const QString storyID = inputs.snapshot->id;
    const StoryChecks checks = self->m_configuration.checks;
    const std::shared_ptr<StoryLibraryStoring> library = self->activeLibrary();
    std::optional<StoryDocument> current = listedStory(self->m_documents, storyID);
    std::optional<StoryScene> validated;
    TurnWork done;
    // Stopped once its scene is written: the scene is still applied to what the list holds,
    // and written again when the list changed meanwhile.
    bool stopped = false;
    for (;;) {
        auto work = [reply, snapshot = inputs.snapshot, mechanics = inputs.mechanics, current, validated,
                     action = inputs.action, specialID = inputs.specialID, checks, token, library, stopped] {
            TurnWork result;
            // The reply's checks, the scene's application and the new story's replay share one
            // script context.
            const StoryContractsScope scope;
            if (validated) {
                result.scene = *validated;
            } else {
                try {
                    const StoryScene parsed = parseSceneReply(reply, snapshot.get());
                    // Only the validated scene is recorded: whatever else the model wrote stays out.
                    result.scene = validateGeneratedScene(parsed, *snapshot);
                } catch (...) {
                    result.failure = std::current_exception();
                    return result;
                }
            }
            if (current)
                result.prepared = prepareScene(*current, result.scene, action, specialID,
                                               *current == *snapshot ? mechanics.get() : nullptr);
            if (result.prepared && !result.prepared->failure && (stopped || !token.isCancelled())) {
                result.prepared->checks = deriveHere(checks, result.prepared->story);
                try {
                    result.prepared->save =
                        std::make_shared<const PreparedStorySave>(library->prepareSave(result.prepared->story));
                } catch (...) {
                    // Nothing is written: the turn fails as a failed save does.
                    result.prepared->writeFailure = std::current_exception();
                }
            }
            return result;
        };
        QFuture<TurnWork> future = QtConcurrent::run(backgroundWorkPool(), work);
        done = co_await future;
        if (self && self->m_turnResumed) {
            const std::function<void()> resumed = self->m_turnResumed;
            resumed();
        }
        if (!self)
            co_return;
        if (stopped) {
            if (done.failure || !done.prepared || done.prepared->failure || !done.prepared->save)
                co_return;
        } else {
            if (done.failure) {
                self->failTurn(inputs.generationID, token, done.failure, inputs.cleanup);
                co_return;
            }
            if (self->m_generationID != inputs.generationID || token.isCancelled())
                co_return;
        }
        current = listedStory(self->m_documents, storyID);
        // A story deleted meanwhile gets no scene and no message (finishTurn).
        if (!done.prepared || !current)
            break;
        if (!isSameStory(*current, done.prepared->base)) {
            validated = done.scene;
            continue;
        }
        // The story with its scene is written off the interface thread, in the library's write
        // order; the turn runs on meanwhile, so nothing else saves the story. A failed write is
        // the turn's failure, reported as a failed save is.
        if (done.prepared->failure || !done.prepared->save)
            break;
        try {
            (void)self->writableLibraryStore();
            QCoro::Task<> writing = library->savePreparedApart(*done.prepared->save);
            co_await std::move(writing);
            done.prepared->written = true;
        } catch (...) {
            done.prepared->writeFailure = std::current_exception();
        }
        if (!self)
            co_return;
        if (self->m_generationID != inputs.generationID || token.isCancelled()) {
            // Stopped meanwhile: the list still shows what the library holds.
            if (!done.prepared->written)
                co_return;
            stopped = true;
        }
        current = listedStory(self->m_documents, storyID);
        // Changed while it was written (a picture stored, say): applied again to the copy now
        // listed and written again, off the interface thread too.
        if (done.prepared->written && current && !isSameStory(*current, done.prepared->base)) {
            validated = done.scene;
            continue;
        }
        break;
    }
    if (stopped) {
        if (done.prepared && done.prepared->written)
            (void)self->commitScene(std::move(*done.prepared), done.scene, inputs.action, inputs.specialID);
        co_return;
    }
    self->finishTurn(inputs, std::move(done.prepared), done.scene);
}

void StoryCoordinator::showTurnNarration(const QUuid &generationID, const QString &narration)
{
    // The live narration never shrinks within a turn.
    if (m_generationID != generationID || narration.size() < m_streamingNarrative.size())
        return;
    setStreamingNarrative(narration);
}

void StoryCoordinator::finishTurn(const TurnInputs &inputs, std::optional<PreparedScene> prepared,
                                  const StoryScene &scene)
{
    // A story deleted meanwhile gets no scene and no message.
    const AppliedScene applied =
        prepared ? commitScene(std::move(*prepared), scene, inputs.action, inputs.specialID) : AppliedScene{};
    // A turn that wrote its scene has nothing to retry, from the moment it is no longer running.
    if (applied.sceneID) {
        m_lastAction.reset();
        m_lastSpecialID.reset();
        m_retryStoryID.reset();
    }
    resetTurn();
    if (!applied.sceneID)
        return;
    Q_EMIT changed();
    if (applied.illustrate)
        illustrateScene(inputs.snapshot->id, *applied.sceneID, true);
}

void StoryCoordinator::failTurn(const QUuid &generationID, const CancellationToken &token, std::exception_ptr error,
                                const std::shared_ptr<LocalStreamCleanup> &cleanup)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        if (m_generationID == generationID)
            resetTurn();
        return;
    } catch (...) {
    }
    // A stopped turn's stop owns the state.
    if (m_generationID != generationID || token.isCancelled())
        return;
    try {
        std::rethrow_exception(error);
    } catch (const LocalTextStopPending &pending) {
        // The turn stays busy; Stop now retries the cleanup.
        m_textStopID = QUuid::createUuid();
        recordTextStopPending(pending);
        return;
    } catch (...) {
    }
    Q_UNUSED(cleanup);
    setErrorMessage(turnFailureText(error));
    resetTurn();
}

void StoryCoordinator::resetTurn()
{
    m_generationID.reset();
    m_generationTask.reset();
    m_textCleanup.reset();
    setStreamingNarrative(QString());
    setIsGenerating(false);
}

void StoryCoordinator::recordTextStopPending(LocalTextStopPending pending)
{
    const QString message = pendingTextStopMessage(pending);
    m_pendingTextStop = std::move(pending);
    if (m_errorMessage == message)
        Q_EMIT changed();
    setErrorMessage(message);
}

void StoryCoordinator::stopGeneration()
{
    const QPointer<StoryCoordinator> self(this);
    if (m_pendingTextStop) {
        if (m_textRetryInFlight)
            return;
        m_textRetryInFlight = true;
        Q_EMIT changed();
        startDetached(retryTextStop(self, *m_pendingTextStop));
        return;
    }
    if (m_textStopID)
        return;
    // A turn not yet sent has no task: it ends at once.
    if (m_waitingTurn) {
        endWaitingTurn(false);
        return;
    }
    const std::optional<TaskHandle> task = std::exchange(m_generationTask, std::nullopt);
    const std::shared_ptr<LocalStreamCleanup> cleanup = m_textCleanup;
    if (task)
        task->cancel();
    // From here on the stopped turn's events and results are dropped.
    m_generationID.reset();
    setStreamingNarrative(QString());
    if (!task) {
        setIsGenerating(false);
        return;
    }
    const QUuid stopID = QUuid::createUuid();
    m_textStopID = stopID;
    Q_EMIT changed();
    startDetached(confirmTextStop(self, task, cleanup, stopID));
}

QCoro::Task<> StoryCoordinator::confirmTextStop(QPointer<StoryCoordinator> self, std::optional<TaskHandle> task,
                                                std::shared_ptr<LocalStreamCleanup> cleanup, QUuid stopID)
{
    if (task)
        co_await task->waitFinished();
    const LocalCleanupOutcome outcome = co_await runCleanupsApart(cleanup);
    if (!self || self->m_textStopID != stopID)
        co_return;
    if (outcome.failure) {
        self->recordTextStopPending(stopPendingAfter(outcome.failure, cleanup));
        co_return;
    }
    self->m_textStopID.reset();
    self->m_textCleanup.reset();
    self->setIsGenerating(false);
    Q_EMIT self->changed();
}

QCoro::Task<> StoryCoordinator::retryTextStop(QPointer<StoryCoordinator> self, LocalTextStopPending pending)
{
    // Runs after the click that asked for it, never inside it.
    co_await TurnLoopTurn{};
    std::exception_ptr failure;
    if (pending.retry()) {
        try {
            co_await pending.retry()();
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        failure = std::make_exception_ptr(pending);
    }
    if (!self)
        co_return;
    const QString message = pendingTextStopMessage(pending);
    if (!failure) {
        self->m_pendingTextStop.reset();
        self->m_textStopID.reset();
        self->m_generationID.reset();
        self->m_generationTask.reset();
        self->m_textCleanup.reset();
        self->setIsGenerating(false);
        // A different message shown meanwhile stays.
        if (self->m_errorMessage == message)
            self->setErrorMessage(std::nullopt);
    } else {
        self->setErrorMessage(message);
    }
    self->m_textRetryInFlight = false;
    Q_EMIT self->changed();
}

void StoryCoordinator::retryScene()
{
    if (!canRetry() || !m_lastAction)
        return;
    const std::optional<QString> action = m_lastAction->isEmpty() ? std::nullopt : m_lastAction;
    continueStory(action, m_lastSpecialID);
}

} // namespace tessary
