#pragma once

#include "TaskHandle.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tessary {

struct GenerationContext;
class LocalTextStopPending;

// The cleanups a generation's streams registered, run in order to confirm a stop. The list
// is never emptied: running it again runs every cleanup again, from the first.
class LocalStreamCleanup {
public:
    using Action = std::function<QCoro::Task<>()>;

    void add(Action action);

    // Adds a cleanup that waits for `task` to finish, when the context carries a registry.
    static void registerInCurrentTask(const GenerationContext &context, TaskHandle task);

    // Runs the cleanups in order, including ones added while it runs; the first that throws
    // stops the run and its error propagates.
    QCoro::Task<> runAll();

    qsizetype count() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Action> m_cleanups;
};

// How a run of the cleanups ended: the first failure, or none (a task cannot carry a bare
// exception_ptr).
struct LocalCleanupOutcome {
    std::exception_ptr failure;
};

// Runs `cleanup`'s cleanups (none when null) in a task of their own, which no cancellation of
// the caller reaches, and answers how they ended.
QCoro::Task<LocalCleanupOutcome> runCleanupsApart(std::shared_ptr<LocalStreamCleanup> cleanup);

// The unconfirmed stop to keep after the cleanups failed with `error`: the failure's own when it
// is one, else one whose retry runs every cleanup again.
LocalTextStopPending stopPendingAfter(std::exception_ptr error, std::shared_ptr<LocalStreamCleanup> cleanup);

} // namespace tessary
