#pragma once

#include "JsonCoding.h"

namespace tessary {

// One rule a story document breaks.
struct StoryValidationIssue {
    QString code;    // fixed lower-case name of the rule, stable for programs
    QString path;    // JSON Pointer into the document's JSON form ("/scenes/2/choices/0/text")
    QString message; // the sentence shown to the user

    friend bool operator==(const StoryValidationIssue &, const StoryValidationIssue &) = default;
};

} // namespace tessary

namespace tessary::json {
// One object of the three string members, all required; other members are ignored.
template <>
struct JsonCoding<StoryValidationIssue> {
    static void write(JsonWriter &w, const StoryValidationIssue &v);
    static StoryValidationIssue read(const JsonNode &n);
};
} // namespace tessary::json
