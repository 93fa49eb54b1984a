/*
 * Names the limit that ended a tool turn; values are built through the static factories, since the
 * constructor is private, and equality and hashing look at the case alone.
 */
#pragma once

#include "TessaryError.h"

#include <QHashFunctions>

namespace tessary {

// Ends a tool turn that ran past one of its limits.
class ToolOrchestrationError : public TessaryError {
public:
    enum class Case { tooManyCalls, transcriptTooLarge, deadlineExceeded };

    static ToolOrchestrationError tooManyCalls() { return ToolOrchestrationError(Case::tooManyCalls); }
    static ToolOrchestrationError transcriptTooLarge() { return ToolOrchestrationError(Case::transcriptTooLarge); }
    static ToolOrchestrationError deadlineExceeded() { return ToolOrchestrationError(Case::deadlineExceeded); }

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const ToolOrchestrationError &a, const ToolOrchestrationError &b)
    {
        return a.m_case == b.m_case;
    }

private:
    explicit ToolOrchestrationError(Case c)
        : m_case(c)
    {}
    Case m_case;
};

// Must agree with `operator==`: equal errors have to hash alike, so a field added to the
// comparison needs thought here too.
inline size_t qHash(const ToolOrchestrationError &error, size_t seed = 0) noexcept
{
    return ::qHash(int(error.errorCase()), seed);
}

} // namespace tessary
