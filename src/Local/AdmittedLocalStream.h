#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "AsyncStream.h"
#include "GenerationContext.h"
#include "IdleModelReclaiming.h"
#include "KelvoImageStopPending.h"
#include "LocalAdmissionRefusal.h"
#include "LocalCleanupFailure.h"
#include "LocalImageAdmissionRecovery.h"
#include "LocalMemoryBudget.h"
#include "LocalStreamCleanup.h"
#include "LocalTextStopPending.h"
#include "TaskHandle.h"
#include "TessaryAdmission.h"

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// The one procedure behind the admitted chat and image backends: admission at the gate under
// the memory rule (with idle models reclaimed and one more try when memory is short), the
// wrapped stream relayed unchanged with its own cleanup registry, its cleanups run in a task
// no stop can cancel, and the lease released only when they all succeeded. Otherwise the
// lease stays held, marked as awaiting confirmed cleanup, and the stream ends with the
// pending stop that finishes it.
namespace AdmittedLocalStream {

struct Environment {
    std::shared_ptr<TessaryAdmission> admission;
    SystemResourceSource resources;
    std::shared_ptr<IdleModelReclaiming> reclaimer;
    AsyncClock *clock = &SystemClock::shared();
    // Keeps the leases of unconfirmed image stops; needed only by image streams.
    std::shared_ptr<LocalImageAdmissionRecovery> recovery;
};

template <class Event>
struct Inputs {
    QString label;
    // The memory estimate; a throw ends the stream before admission.
    std::function<QCoro::Task<std::optional<quint64>>()> estimate;
    // Decided from the estimate.
    std::function<bool(std::optional<quint64>)> fixedHeadroom;
    bool secondAttemptLoadAnyway = false;
    // False: only one local task at a time is enforced; the caller judged the memory.
    bool checksMemory = true;
    std::optional<QString> keep;
    // Refuses before admission (the error to end with), given the estimate; may be empty.
    std::function<std::exception_ptr(std::optional<quint64>)> refuseBeforeAdmission;
    // Builds the wrapped stream; the context carries the stream's own registry.
    std::function<AsyncStream<Event>(GenerationContext)> wrapped;
};

// Runs `cleanup`'s cleanups in a task of their own, which the caller's cancellation never
// reaches, and rethrows the first failure.
QCoro::Task<> runCleanupsDetached(std::shared_ptr<LocalStreamCleanup> cleanup);

namespace detail {

QCoro::Task<> releaseLease(std::shared_ptr<TessaryAdmission> admission, QUuid lease);
// Runs the stream's own cleanups again; the lease is freed only when they all succeed.
QCoro::Task<> retryCleanupsThenRelease(std::shared_ptr<LocalStreamCleanup> cleanup,
                                       std::shared_ptr<TessaryAdmission> admission, QUuid lease);

template <class Event>
QCoro::Task<> produce(Environment environment, Inputs<Event> inputs, typename AsyncStream<Event>::Continuation out,
                      std::shared_ptr<LocalCleanupFailure> failureRecord, GenerationContext caller,
                      CancellationToken token)
{
    TessaryAdmission &admission = *environment.admission;
    AsyncClock &clock = *environment.clock;

    // Admission.
    std::optional<quint64> estimate;
    std::exception_ptr refusal;
    try {
        estimate = co_await inputs.estimate();
    } catch (...) {
        refusal = std::current_exception();
    }
    if (refusal) {
        out.fail(refusal);
        co_return;
    }
    if (inputs.refuseBeforeAdmission) {
        if (std::exception_ptr early = inputs.refuseBeforeAdmission(estimate)) {
            out.fail(early);
            co_return;
        }
    }
    if (token.isCancelled()) {
        out.fail(CancelledError());
        co_return;
    }
    const bool fixedHeadroom = inputs.fixedHeadroom(estimate);
    std::optional<QUuid> lease;
    bool memoryShort = false;
    try {
        if (inputs.checksMemory)
            lease = admission.admit(inputs.label, estimate, environment.resources(), fixedHeadroom, false, token);
        else
            lease = admission.admitWithoutMemoryCheck(inputs.label, token);
    } catch (const LocalAdmissionRefusal &refused) {
        refusal = std::current_exception();
        memoryShort = !refused.isBusy();
    } catch (...) {
        refusal = std::current_exception();
    }
    if (!lease && !memoryShort) {
        out.fail(refusal);
        co_return;
    }
    if (!lease) {
        QStringList released;
        QStringList busy;
        if (environment.reclaimer) {
            const SystemResourceSnapshot reading = environment.resources();
            if (memoryBudgetIsShort(estimate, reading.activeMemoryBytes, reading.totalMemoryBytes, reading.pressure,
                                    fixedHeadroom)) {
                const std::optional<IdleModelReclaiming::Result> reclaimed =
                    co_await environment.reclaimer->reclaimIdleModels(inputs.keep);
                if (reclaimed) {
                    released = reclaimed->released;
                    busy = reclaimed->busy;
                }
            }
        }
        if (!released.isEmpty()) {
            const AsyncClock::Duration deadline = clock.now() + environment.reclaimer->memoryWait();
            while (clock.now() < deadline && !token.isCancelled()) {
                const SystemResourceSnapshot reading = environment.resources();
                if (!memoryBudgetIsShort(estimate, reading.activeMemoryBytes, reading.totalMemoryBytes,
                                         reading.pressure, fixedHeadroom))
                    break;
                try {
                    co_await clock.sleep(environment.reclaimer->interval(), token);
                } catch (...) {
                }
            }
        }
        if (released.isEmpty() && !inputs.secondAttemptLoadAnyway) {
            out.fail(appendingModelsInUseNote(refusal, busy));
            co_return;
        }
        try {
            lease = admission.admit(inputs.label, estimate, environment.resources(), fixedHeadroom,
                                    inputs.secondAttemptLoadAnyway, token);
        } catch (...) {
            out.fail(appendingModelsInUseNote(std::current_exception(), busy));
            co_return;
        }
    }

    // Relay.
    std::exception_ptr carried;
    auto own = std::make_shared<LocalStreamCleanup>();
    if (token.isCancelled()) {
        carried = std::make_exception_ptr(CancelledError());
    } else {
        AsyncStream<Event> wrapped = inputs.wrapped(GenerationContext{caller.extendedThinkingRequested, own, token});
        for (;;) {
            std::optional<Event> event;
            try {
                event = co_await wrapped.next(token);
            } catch (...) {
                carried = std::current_exception();
                break;
            }
            if (!event)
                break;
            if (token.isCancelled()) {
                carried = std::make_exception_ptr(CancelledError());
                break;
            }
            out.yield(std::move(*event));
        }
    }

    // Confirmed cleanup, then release.
    std::exception_ptr cleanupFailure;
    try {
        co_await runCleanupsDetached(own);
    } catch (...) {
        cleanupFailure = std::current_exception();
    }
    if (!cleanupFailure) {
        admission.release(*lease);
        if (carried)
            out.fail(carried);
        else
            out.finish();
        co_return;
    }
    const QUuid id = *lease;
    const std::shared_ptr<TessaryAdmission> gate = environment.admission;
    admission.markAwaitingCleanup(id);
    try {
        std::rethrow_exception(cleanupFailure);
    } catch (const KelvoImageStopPending &pending) {
        failureRecord->record(cleanupFailure);
        if (environment.recovery)
            environment.recovery->hold(pending.jobIDs(), pending.bridge(),
                                       [gate, id] { return releaseLease(gate, id); });
        out.fail(cleanupFailure);
        co_return;
    } catch (...) {
    }
    const LocalTextStopPending pending([own, gate, id] { return retryCleanupsThenRelease(own, gate, id); }, true);
    failureRecord->record(std::make_exception_ptr(pending));
    out.fail(pending);
}

QCoro::Task<> waitThenReport(TaskHandle producer, std::shared_ptr<LocalCleanupFailure> failureRecord);

} // namespace detail

// Builds one admitted stream in the caller's context; returns at once.
template <class Event>
AsyncStream<Event> make(Environment environment, Inputs<Event> inputs, GenerationContext caller)
{
    auto [stream, out] = AsyncStream<Event>::make();
    auto failureRecord = std::make_shared<LocalCleanupFailure>();
    TaskHandle producer = TaskHandle::start(
        [environment, inputs, out = out, failureRecord, caller](CancellationToken token) {
            return detail::produce<Event>(environment, inputs, out, failureRecord, caller, token);
        },
        caller.cancellation);
    if (caller.cleanup)
        caller.cleanup->add([producer, failureRecord] { return detail::waitThenReport(producer, failureRecord); });
    out.setOnTermination([producer](StreamTermination how) {
        if (how == StreamTermination::cancelled)
            producer.cancel();
    });
    return std::move(stream);
}

} // namespace AdmittedLocalStream

} // namespace tessary
