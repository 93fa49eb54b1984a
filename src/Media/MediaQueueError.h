#pragma once

#include "TessaryError.h"

#include <QHashFunctions>

namespace tessary {

// Why media work cannot go on; owners stop dispatching while their queue reports one.
class MediaQueueError : public TessaryError {
public:
    enum class Case {
        // The queue file could not be read; it is kept as it is and saves are refused.
        damaged,
        // The queue could not be written in full and put in place.
        saveFailed,
        // Unresolved tasks hold both cloud slots.
        capacity,
        // The task's provider offers no look-up: nothing more can be learned of it.
        noLookUp,
    };

    explicit MediaQueueError(Case c)
        : m_case(c)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const MediaQueueError &a, const MediaQueueError &b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

inline size_t qHash(const MediaQueueError &error, size_t seed = 0) noexcept
{
    return ::qHash(int(error.errorCase()), seed);
}

} // namespace tessary
