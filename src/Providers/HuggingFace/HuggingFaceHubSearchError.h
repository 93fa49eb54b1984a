/*
 * Defines the error a Hub search throws for its own failures, as a single case value from which
 * the text, equality and hash all follow.
 */
#pragma once

#include "TessaryError.h"

#include <QHashFunctions>

namespace tessary {

// Why a Hugging Face Hub search gave no list, apart from the transport's own failures.
class HuggingFaceHubSearchError : public TessaryError {
public:
    enum class Case {
        queryTooLong,
        malformedResponse,
    };

    explicit HuggingFaceHubSearchError(Case errorCase)
        : m_case(errorCase)
    {}

    static HuggingFaceHubSearchError queryTooLong() { return HuggingFaceHubSearchError(Case::queryTooLong); }
    static HuggingFaceHubSearchError malformedResponse() { return HuggingFaceHubSearchError(Case::malformedResponse); }

    Case errorCase() const { return m_case; }
    QString message() const override;
    QString errorDescription() const { return message(); }

    friend bool operator==(const HuggingFaceHubSearchError &a, const HuggingFaceHubSearchError &b)
    {
        // Comparing the case is enough, as it is the whole state.
        return a.m_case == b.m_case;
    }

private:
    Case m_case;
};

inline size_t qHash(const HuggingFaceHubSearchError &error, size_t seed = 0) noexcept
{
    // Hashes what equality compares, so equal errors hash alike. The global scope is named because
    // this overload hides Qt's integer one inside the namespace.
    return ::qHash(int(error.errorCase()), seed);
}

} // namespace tessary
