/*
 * Handles the end of an admitted stream: cleanups in a task of their own, then the lease's release
 * or the report to the caller's registry. Shared pointers are taken by value so their objects
 * survive suspension.
 */
#include "AdmittedLocalStream.h"

namespace tessary::AdmittedLocalStream {

namespace {

// Stores the exception so the waiting coroutine can rethrow it; a null pointer after the wait
// means success.
QCoro::Task<> runRecordingFailure(std::shared_ptr<LocalStreamCleanup> cleanup,
                                  std::shared_ptr<std::exception_ptr> failure)
{
    try {
        co_await cleanup->runAll();
    } catch (...) {
        *failure = std::current_exception();
    }
}

} // namespace

QCoro::Task<> runCleanupsDetached(std::shared_ptr<LocalStreamCleanup> cleanup)
{
    auto failure = std::make_shared<std::exception_ptr>();
    TaskHandle run =
        TaskHandle::start([cleanup, failure](CancellationToken) { return runRecordingFailure(cleanup, failure); });
    co_await run.waitFinished();
    if (*failure)
        std::rethrow_exception(*failure);
}

namespace detail {

QCoro::Task<> releaseLease(std::shared_ptr<TessaryAdmission> admission, QUuid lease)
{
    admission->release(lease);
    co_return;
}

QCoro::Task<> retryCleanupsThenRelease(std::shared_ptr<LocalStreamCleanup> cleanup,
                                       std::shared_ptr<TessaryAdmission> admission, QUuid lease)
{
    // A throw here skips the release, leaving the lease held for another retry.
    co_await runCleanupsDetached(cleanup);
    admission->release(lease);
}

QCoro::Task<> waitThenReport(TaskHandle producer, std::shared_ptr<LocalCleanupFailure> failureRecord)
{
    // The producer writes the record, so it is read once that task has finished.
    co_await producer.waitFinished();
    failureRecord->rethrowIfFailed();
}

} // namespace detail

} // namespace tessary::AdmittedLocalStream
