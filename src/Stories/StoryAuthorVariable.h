#pragma once

#include "JSONValue.h"
#include "RawValueEnum.h"
#include "StoryCodingPath.h"

namespace tessary {

// A story variable the author declared.
struct StoryAuthorVariable {
    // A flag is a yes/no variable, a stat a numeric one.
    enum class Kind { flag, stat };

    Kind type = Kind::flag;
    JSONValue value;
    QString desc;
    JSONValue::Object extensions;

    friend bool operator==(const StoryAuthorVariable &a, const StoryAuthorVariable &b);
};

template <>
struct RawValueEnum<StoryAuthorVariable::Kind> {
    static constexpr std::array values{std::pair{StoryAuthorVariable::Kind::flag, "flag"},
                                       std::pair{StoryAuthorVariable::Kind::stat, "stat"}};
};

} // namespace tessary

namespace tessary::json {
// Read: "extensions" first (an object, or absent or null), then every other unknown member
// into it, the member outside winning.
template <>
struct JsonCoding<StoryAuthorVariable> {
    static void write(JsonWriter &w, const StoryAuthorVariable &v);
    static StoryAuthorVariable read(const JsonNode &n);
    static StoryAuthorVariable read(const JSONValue &value, const StoryCodingPath &path);
};
} // namespace tessary::json
