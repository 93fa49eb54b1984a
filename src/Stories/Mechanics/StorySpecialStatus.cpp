/*
 * Turns the Special script module's JSON answer into a StorySpecialStatus, reading each member by
 * its key through one record reader that is given the coding path.
 */
#include "StorySpecialStatus.h"

#include "StoryRecordReader.h"

namespace tessary::json {

using namespace Qt::StringLiterals;

StorySpecialStatus JsonCoding<StorySpecialStatus>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    StorySpecialStatus status;
    status.ok = record.required<bool>("ok"_L1);
    status.limited = record.required<bool>("limited"_L1);
    status.abilityId = record.required<QString>("abilityId"_L1);
    status.clock = record.required<std::int64_t>("clock"_L1);
    status.usesSpent = record.required<std::int64_t>("usesSpent"_L1);
    // Kept optional so that no limit stays distinct from 0, which would mean that no uses are
    // left.
    status.remaining = record.optional<std::int64_t>("remaining"_L1);
    status.cooldownRemaining = record.required<std::int64_t>("cooldownRemaining"_L1);
    status.pending = record.required<bool>("pending"_L1);
    status.available = record.required<bool>("available"_L1);
    status.reason = record.required<QString>("reason"_L1);
    return status;
}

} // namespace tessary::json
