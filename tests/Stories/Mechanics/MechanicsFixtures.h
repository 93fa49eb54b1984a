#pragma once

#include "JsonNode.h"
#include "JsonWriter.h"
#include "SingleQuotedJSON.h"
#include "StoryDocument.h"
#include "StoryMechanicsState.h"

#include <QtTest>

namespace tessary {

// Compared JSON values print as compact JSON.
inline char *toString(const JSONValue &value)
{
    json::JsonWriter w;
    json::JsonCoding<JSONValue>::write(w, value);
    return qstrdup(w.take().constData());
}

} // namespace tessary

namespace tessary::test {

// JSON written with ' for " as a value; a bare value allowed.
inline JSONValue jv(const char *text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(j(text), true)));
}

inline JSONValue::Object jobject(const char *text)
{
    const JSONValue value = jv(text);
    return value.objectValue() ? *value.objectValue() : JSONValue::Object();
}

inline StoryCastMember castMember(const char *text)
{
    return json::JsonCoding<StoryCastMember>::read(jv(text), StoryCodingPath());
}

inline StoryAuthorVariable authorVariable(const char *text)
{
    return json::JsonCoding<StoryAuthorVariable>::read(jv(text), StoryCodingPath());
}

// A setup with a protagonist and what the test adds.
inline StoryDocument setupStory()
{
    StoryDocument story;
    story.id = QStringLiteral("story-1");
    story.title = QStringLiteral("The Mill");
    story.facts.title = story.title;
    story.facts.protagonist = QStringLiteral("Ada");
    story.facts.goal = QStringLiteral("Find the miller");
    return story;
}

} // namespace tessary::test

// A change made to a state, as a row of a table.
using StateChange = std::function<void(tessary::StoryMechanicsState &)>;
// What a state must hold afterwards, as a row of a table.
using StateCheck = std::function<void(const tessary::StoryMechanicsState &)>;
using OptionalNumber = std::optional<double>;
using OptionalText = std::optional<QString>;

Q_DECLARE_METATYPE(tessary::JSONValue)
Q_DECLARE_METATYPE(StateChange)
Q_DECLARE_METATYPE(StateCheck)
Q_DECLARE_METATYPE(OptionalNumber)
Q_DECLARE_METATYPE(OptionalText)
