#pragma once

#include <exception>
#include <mutex>

namespace tessary {

// Carries the error with which an admitted stream's own cleanup failed from its producer to
// the consumer's cleanup registry, which reads it once the producer has finished. Written at
// most once: a later record is ignored.
class LocalCleanupFailure {
public:
    void record(std::exception_ptr failure);
    std::exception_ptr failure() const;
    // Throws the recorded failure, if any.
    void rethrowIfFailed() const;

private:
    mutable std::mutex m_mutex;
    std::exception_ptr m_failure;
};

} // namespace tessary
