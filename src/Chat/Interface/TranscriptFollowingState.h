#pragma once

namespace tessary {

// Whether a growing transcript keeps itself scrolled to its newest message. Owners start
// following; a reading gesture detaches, and only the owner's own rules follow again.
struct TranscriptFollowingState {
    bool isFollowing = true;

    friend bool operator==(const TranscriptFollowingState &, const TranscriptFollowingState &) = default;
};

} // namespace tessary
