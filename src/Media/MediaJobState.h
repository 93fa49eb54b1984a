#pragma once

#include "RawValueEnum.h"

namespace tessary {

// The submission state of a media job's current request (and of a pending video task).
// `submitting`, `accepted` and `ambiguous` are unresolved: a remote task may exist and still
// be charged, so it keeps its scheduler place.
enum class MediaJobState {
    unsent,
    submitting,
    accepted,
    ambiguous,
    completed,
    failed,
    cancelledBeforeSubmission,
};

template <>
struct RawValueEnum<MediaJobState> {
    static constexpr std::array values{
        std::pair{MediaJobState::unsent, "unsent"},
        std::pair{MediaJobState::submitting, "submitting"},
        std::pair{MediaJobState::accepted, "accepted"},
        std::pair{MediaJobState::ambiguous, "ambiguous"},
        std::pair{MediaJobState::completed, "completed"},
        std::pair{MediaJobState::failed, "failed"},
        std::pair{MediaJobState::cancelledBeforeSubmission, "cancelledBeforeSubmission"},
    };
};

} // namespace tessary
