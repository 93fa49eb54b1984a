#pragma once

#include "TaskHandle.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <mutex>
#include <vector>

namespace tessary {

struct GenerationContext;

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

} // namespace tessary
