#pragma once

#include "TessaryError.h"

#include <QHashFunctions>

namespace tessary {

// Why a typed base URL for a custom OpenAI-compatible server was refused.
class OpenAICompatibleEndpointError : public TessaryError {
public:
    enum class Case {
        empty,
        tooLong,
        invalidURL,
        credentialsInURL,
        fragmentNotAllowed,
        queryNotAllowed,
        invalidPath,
        publicHTTPNotAllowed,
    };

    explicit OpenAICompatibleEndpointError(Case errorCase)
        : m_case(errorCase)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;
    QString errorDescription() const { return message(); }

    friend bool operator==(const OpenAICompatibleEndpointError &a, const OpenAICompatibleEndpointError &b)
    {
        return a.m_case == b.m_case;
    }

private:
    Case m_case;
};

inline size_t qHash(const OpenAICompatibleEndpointError &error, size_t seed = 0) noexcept
{
    return ::qHash(int(error.errorCase()), seed);
}

} // namespace tessary
