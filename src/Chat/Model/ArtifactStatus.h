/*
 * Defines the states of an artifact, the string paired with each one, and a hash that lets a
 * status serve as a QHash or QSet key.
 */
#pragma once

#include "RawValueEnum.h"

#include <QHash>

namespace tessary {

// The life state of a research artifact.
enum class ArtifactStatus {
    pending,
    running,
    completed,
    failed,
    cancelled,
};

template <>
struct RawValueEnum<ArtifactStatus> {
    static constexpr std::array values{
        std::pair{ArtifactStatus::pending, "pending"},     std::pair{ArtifactStatus::running, "running"},
        std::pair{ArtifactStatus::completed, "completed"}, std::pair{ArtifactStatus::failed, "failed"},
        std::pair{ArtifactStatus::cancelled, "cancelled"},
    };
};

// The call is qualified because a plain qHash would find this overload, which takes no int.
inline size_t qHash(ArtifactStatus status, size_t seed = 0) noexcept
{
    return ::qHash(int(status), seed);
}

} // namespace tessary
