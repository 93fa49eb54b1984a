/*
 * Delivers a cancellation to its handlers by swapping the whole set out under the mutex and
 * calling it after the unlock. cancel() and addHandler() test the same flag under that mutex, so a
 * handler added during a cancel is either in the swapped set or run by its own caller.
 */
#include "ImageGenerationCancellation.h"

namespace tessary {

void ImageGenerationCancellation::cancel()
{
    QHash<QUuid, Handler> taken;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        taken.swap(m_handlers);
    }
    for (const Handler &handler : std::as_const(taken))
        handler();
}

bool ImageGenerationCancellation::addHandler(const QUuid &id, Handler handler)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_cancelled) {
            // A second handler under the same id replaces the first.
            m_handlers.insert(id, std::move(handler));
            return true;
        }
    }
    handler();
    return false;
}

void ImageGenerationCancellation::removeHandler(const QUuid &id)
{
    Handler removed; // destroyed outside the lock
    std::lock_guard lock(m_mutex);
    // Once cancel() has swapped the set out, this finds nothing and the handler still runs.
    removed = m_handlers.take(id);
}

bool ImageGenerationCancellation::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

} // namespace tessary
