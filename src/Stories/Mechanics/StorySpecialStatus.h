#pragma once

#include "JSONValue.h"
#include "StoryCodingPath.h"

#include <optional>

namespace tessary {

// The Special ability's availability as the Special script module derives it. Read from the
// module's JSON answer only; never written.
struct StorySpecialStatus {
    bool ok = false; // false: the record could not be evaluated, `reason` says why
    bool limited = false;
    QString abilityId;
    std::int64_t clock = 0;
    std::int64_t usesSpent = 0;
    std::optional<std::int64_t> remaining; // absent when the uses are unlimited
    std::int64_t cooldownRemaining = 0;
    // A use at the story's frontier lacks its acknowledged turn receipt.
    bool pending = false;
    bool available = false;
    QString reason; // for the user; may be empty

    friend bool operator==(const StorySpecialStatus &, const StorySpecialStatus &) = default;
};

} // namespace tessary

namespace tessary::json {
// Every member but "remaining" (missing or null: absent) is required; unknown members are
// ignored.
template <>
struct JsonCoding<StorySpecialStatus> {
    static StorySpecialStatus read(const JSONValue &value, const StoryCodingPath &path);
};
} // namespace tessary::json
