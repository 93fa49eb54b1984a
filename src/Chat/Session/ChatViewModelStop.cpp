// Stop, Retry Stop and retry: a stop waits until the cancelled task has ended and the local side
// has confirmed it, and offers Retry Stop when that takes too long or fails.
#include "ChatViewModel.h"

#include "ChatViewModelShared.h"
#include "DetachedTask.h"
#include "LocalCleanupSignal.h"

namespace tessary {

// How far a stop has got: set once the cancelled task has ended and its cleanups have run.
struct ChatViewModel::StopProgress {
    bool finished = false;
    std::exception_ptr error;
    std::vector<LocalCleanupSignal> watchers;

    void complete(std::exception_ptr failure)
    {
        finished = true;
        error = std::move(failure);
        for (const LocalCleanupSignal &watcher : std::exchange(watchers, {}))
            watcher.finish();
    }
};

void ChatViewModel::cancelGeneration()
{
    const std::optional<QUuid> conversationID =
        m_activeResponseConversationID ? m_activeResponseConversationID : m_activeConversationID;
    if (conversationID)
        markArtifactsCancelled(*conversationID, true);
    if (m_isStopping) {
        if (m_canRetryStop)
            requestBackendStop();
        return;
    }
    // From here on the running task ignores every event and error it still gets.
    setActiveGenerationID(std::nullopt);
    std::optional<TaskHandle> task = m_generationTask;
    const std::shared_ptr<LocalStreamCleanup> cleanup = m_generationCleanup;
    if (task)
        task->cancel();
    setGenerationTask(std::nullopt);
    if (m_activeResponseID && m_activeResponseConversationID) {
        const QUuid responseID = *m_activeResponseID;
        updateConversation(*m_activeResponseConversationID, true,
                           [&](ChatConversation &c) { removeEmptyReply(c, responseID); });
    }
    setActiveResponseID(std::nullopt);
    setActiveResponseConversationID(std::nullopt);
    persistConversations();
    beginStop(std::move(task), cleanup);
}

void ChatViewModel::beginStop(std::optional<TaskHandle> task, std::shared_ptr<LocalStreamCleanup> cleanup)
{
    if (!task) {
        if (!m_isStopping)
            setIsGenerating(false);
        return;
    }
    setIsGenerating(true);
    const QUuid stopID = QUuid::createUuid();
    setStopID(stopID);
    setIsStopping(true);
    setCanRetryStop(false);
    startDetached(awaitStop(QPointer<ChatViewModel>(this), *task, std::move(cleanup), stopID, m_clock));
}

namespace {

QCoro::Task<> confirmStop(std::optional<TaskHandle> task, std::shared_ptr<LocalStreamCleanup> cleanup,
                          std::shared_ptr<ChatViewModel::StopProgress> progress)
{
    if (task)
        co_await task->waitFinished();
    const LocalCleanupOutcome outcome = co_await runCleanupsApart(std::move(cleanup));
    progress->complete(outcome.failure);
}

QCoro::Task<> sleepThenFinish(AsyncClock *clock, AsyncClock::Duration duration, LocalCleanupSignal wake,
                              CancellationToken token)
{
    co_await clock->sleep(duration, token);
    wake.finish();
}

// Waits for the stop to be confirmed, at most `timeout` when one is given; answers whether
// it was.
QCoro::Task<bool> waitForStop(std::shared_ptr<ChatViewModel::StopProgress> progress, AsyncClock *clock,
                              std::optional<AsyncClock::Duration> timeout)
{
    if (progress->finished)
        co_return true;
    const LocalCleanupSignal wake;
    progress->watchers.push_back(wake);
    TaskHandle timer;
    if (timeout) {
        const AsyncClock::Duration duration = *timeout;
        timer = TaskHandle::start([clock, duration, wake](CancellationToken token) {
            return sleepThenFinish(clock, duration, wake, std::move(token));
        });
    }
    co_await wake.wait();
    timer.cancel();
    co_await timer.waitFinished();
    co_return progress->finished;
}

// Retry Stop for a stop that took too long: wait for it once more, then run the cleanups
// again when they had failed.
QCoro::Task<> retryUnconfirmedStop(std::shared_ptr<ChatViewModel::StopProgress> progress,
                                   std::shared_ptr<LocalStreamCleanup> cleanup, AsyncClock *clock)
{
    const bool confirmed = co_await waitForStop(progress, clock, ChatViewModel::stopConfirmationTimeout);
    if (!confirmed)
        throw LocalTextStopPending(nullptr, false);
    if (!progress->error)
        co_return;
    const LocalCleanupOutcome outcome = co_await runCleanupsApart(std::move(cleanup));
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
}

} // namespace

QCoro::Task<> ChatViewModel::awaitStop(QPointer<ChatViewModel> self, TaskHandle task,
                                       std::shared_ptr<LocalStreamCleanup> cleanup, QUuid stopID, AsyncClock *clock)
{
    co_await chatViewModel::NextEventLoopTurn{};
    auto progress = std::make_shared<StopProgress>();
    const std::optional<TaskHandle> stoppedTask = task;
    startDetached([stoppedTask, cleanup, progress] { return confirmStop(stoppedTask, cleanup, progress); });

    bool confirmed = co_await waitForStop(progress, clock, stopConfirmationTimeout);
    if (!confirmed) {
        if (!self || self->m_stopID != stopID)
            co_return;
        // Nothing has confirmed the stop in time: say so and offer Retry Stop, which waits
        // again; the stop still finishes by itself if the confirmation comes later.
        self->recordPendingStop(LocalTextStopPending(
            [progress, cleanup, clock] { return retryUnconfirmedStop(progress, cleanup, clock); }, false));
        confirmed = co_await waitForStop(progress, clock, std::nullopt);
        if (!self || self->m_stopID != stopID)
            co_return;
        // A Retry Stop that is running settles the outcome itself.
        if (self->m_pendingStop && !self->m_canRetryStop)
            co_return;
    }
    if (!self || self->m_stopID != stopID)
        co_return;
    if (progress->error)
        self->recordPendingStop(stopPendingAfter(progress->error, cleanup));
    else
        self->finishStop();
}

void ChatViewModel::recordPendingStop(LocalTextStopPending pending)
{
    const QString message = pending.message();
    setPendingStop(std::move(pending));
    setCanRetryStop(true);
    setErrorMessage(message);
}

void ChatViewModel::requestBackendStop()
{
    if (!m_canRetryStop || !m_pendingStop)
        return;
    setCanRetryStop(false);
    startDetached(retryStop(QPointer<ChatViewModel>(this), *m_pendingStop, m_stopID));
}

QCoro::Task<> ChatViewModel::retryStop(QPointer<ChatViewModel> self, LocalTextStopPending pending,
                                       std::optional<QUuid> stopID)
{
    // Runs after the click that asked for it, never inside it.
    co_await chatViewModel::NextEventLoopTurn{};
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
    if (!self || self->m_stopID != stopID)
        co_return;
    if (!failure) {
        self->finishStop();
        co_return;
    }
    self->setCanRetryStop(true);
    self->setErrorMessage(pending.message());
}

void ChatViewModel::finishStop()
{
    const std::optional<QString> pendingMessage =
        m_pendingStop ? std::optional(m_pendingStop->message()) : std::nullopt;
    if (m_errorMessage == pendingMessage)
        setErrorMessage(std::nullopt);
    setActiveGenerationID(std::nullopt);
    setGenerationTask(std::nullopt);
    setActiveResponseID(std::nullopt);
    setActiveResponseConversationID(std::nullopt);
    setStopID(std::nullopt);
    setPendingStop(std::nullopt);
    setGenerationCleanup(nullptr);
    setIsStopping(false);
    setCanRetryStop(false);
    setIsGenerating(false);
}

void ChatViewModel::retry(bool loadAnyway)
{
    if (deferUntilLoaded([this, loadAnyway] {
            if (!m_closing)
                retry(loadAnyway);
        }))
        return;
    if (m_isGenerating)
        return;
    // The chosen model is no longer listed: its catalogue may have changed since (a model
    // started on the user's own server), so it is read again before the turn is sent.
    if (m_providerRegistry && m_selectedProviderModelID && !selectedModelDescriptor()) {
        startDetached([self = QPointer<ChatViewModel>(this), loadAnyway]() -> QCoro::Task<> {
            if (!self)
                co_return;
            co_await self->refreshModels(true);
            if (self)
                self->retryLastMessage(loadAnyway);
        });
        return;
    }
    retryLastMessage(loadAnyway);
}

void ChatViewModel::retryLastMessage(bool loadAnyway)
{
    if (m_isGenerating)
        return;
    const ChatConversation *conversation = activeConversation();
    if (!conversation)
        return;
    qsizetype index = conversation->messages.size() - 1;
    while (index >= 0 && conversation->messages[index].role != ChatMessage::Role::user)
        --index;
    if (index < 0)
        return;
    const QString text = conversation->messages[index].content;
    const QList<ChatImageAttachment> images = conversation->messages[index].attachments;
    if (!validateSubmission(text, images))
        return;
    startTurn(text, images, false, loadAnyway, index);
}

} // namespace tessary
