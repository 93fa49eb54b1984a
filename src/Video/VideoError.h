#pragma once

#include "TessaryError.h"

#include <QHashFunctions>

namespace tessary {

// The error of all video work; the message is for the user.
class VideoError final : public TessaryError {
public:
    enum class Case {
        invalidShot,
        invalidResponse,
        pollingExpired,
        storageLimit,
        damagedLibrary,
    };

    explicit VideoError(Case c)
        : m_case(c)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const VideoError &a, const VideoError &b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

inline size_t qHash(const VideoError &error, size_t seed = 0) noexcept
{
    return ::qHash(int(error.errorCase()), seed);
}

} // namespace tessary
