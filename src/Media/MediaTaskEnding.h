#pragma once

#include "MediaJobState.h"

#include <exception>
#include <optional>

namespace tessary {

// How a failed request of a paid cloud media task ends: the state it leaves and whether its
// provider place goes back. Image jobs and videos read their failures through this one step.
struct MediaTaskEnding {
    // The state to record; absent when the request stays unresolved as it is (accepted, or
    // ambiguous when the provider never acknowledged it).
    std::optional<MediaJobState> state;
    bool releasesPlace = false;
};

// `freshSubmission`: the failure came from a submission that had not returned, so it can still
// prove that the provider never took the request. `deadlinePassed`: the task was waited on for
// as long as allowed and is still running.
//
// A request that never left is unsent again; one the provider refused is failed (unsent when it
// was only rate limited); a task the provider reports as failed, or no longer knows after it
// acknowledged it, is failed: each gives its place back. A task past its deadline stays as it is
// for Check Result and gives its place back too. Anything else may still finish and charge: it
// stays unresolved and keeps its place.
MediaTaskEnding mediaTaskEnding(const std::exception_ptr &failure, bool freshSubmission, bool deadlinePassed);

} // namespace tessary
