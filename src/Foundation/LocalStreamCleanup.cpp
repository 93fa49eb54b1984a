/*
 * Keeps a mutex-guarded list of cleanup coroutines and runs them one after another until one
 * throws. The free functions run that list in a task of its own, carry a failure out through a
 * shared exception_ptr, and turn it into a pending stop whose retry runs the list again.
 */
#include "LocalStreamCleanup.h"

#include "GenerationContext.h"
#include "LocalTextStopPending.h"

namespace tessary {

void LocalStreamCleanup::add(Action action)
{
    std::lock_guard lock(m_mutex);
    m_cleanups.push_back(std::move(action));
}

void LocalStreamCleanup::registerInCurrentTask(const GenerationContext &context, TaskHandle task)
{
    if (!context.cleanup)
        return;
    context.cleanup->add([task]() -> QCoro::Task<> { co_await task.waitFinished(); });
}

QCoro::Task<> LocalStreamCleanup::runAll()
{
    // The size is read again on each pass: if the second of two cleanups adds a third, index 2
    // runs too and index 3 ends the loop.
    for (std::size_t i = 0;; ++i) {
        Action action;
        {
            std::lock_guard lock(m_mutex);
            if (i >= m_cleanups.size())
                co_return;
            // Copied, since an add during the await may reallocate the vector.
            action = m_cleanups[i];
        }
        // Awaited outside the lock: a cleanup may add further cleanups.
        co_await action();
    }
}

qsizetype LocalStreamCleanup::count() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_cleanups.size());
}

namespace {

QCoro::Task<> runCleanupsInto(std::shared_ptr<LocalStreamCleanup> cleanup, std::shared_ptr<std::exception_ptr> error)
{
    try {
        co_await cleanup->runAll();
    } catch (...) {
        *error = std::current_exception();
    }
}

QCoro::Task<> rerunCleanups(std::shared_ptr<LocalStreamCleanup> cleanup)
{
    const LocalCleanupOutcome outcome = co_await runCleanupsApart(std::move(cleanup));
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
}

} // namespace

QCoro::Task<LocalCleanupOutcome> runCleanupsApart(std::shared_ptr<LocalStreamCleanup> cleanup)
{
    if (!cleanup)
        co_return LocalCleanupOutcome{};
    auto error = std::make_shared<std::exception_ptr>();
    const TaskHandle run =
        TaskHandle::start([cleanup, error](CancellationToken) { return runCleanupsInto(cleanup, error); });
    co_await run.waitFinished();
    co_return LocalCleanupOutcome{*error};
}

LocalTextStopPending stopPendingAfter(std::exception_ptr error, std::shared_ptr<LocalStreamCleanup> cleanup)
{
    // Rethrown to learn its type, so `error` must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const LocalTextStopPending &pending) {
        return pending;
    } catch (...) {
    }
    return LocalTextStopPending([cleanup] { return rerunCleanups(cleanup); }, false);
}

} // namespace tessary
