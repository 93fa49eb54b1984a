#include "LocalStreamCleanup.h"

#include "GenerationContext.h"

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
    for (std::size_t i = 0;; ++i) {
        Action action;
        {
            std::lock_guard lock(m_mutex);
            if (i >= m_cleanups.size())
                co_return;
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

} // namespace tessary
