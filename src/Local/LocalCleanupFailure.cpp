#include "LocalCleanupFailure.h"

namespace tessary {

void LocalCleanupFailure::record(std::exception_ptr failure)
{
    std::lock_guard lock(m_mutex);
    if (!m_failure)
        m_failure = std::move(failure);
}

std::exception_ptr LocalCleanupFailure::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void LocalCleanupFailure::rethrowIfFailed() const
{
    if (const std::exception_ptr failure = this->failure())
        std::rethrow_exception(failure);
}

} // namespace tessary
