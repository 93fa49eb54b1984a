#pragma once

#include "JsonCoding.h"
#include "SingleQuotedJSON.h"
#include "StoryDocument.h"
#include "StoryMechanicsState.h"

#include <QtTest>

namespace tessary::test {

// Single-quoted JSON text as a value; a bare value allowed.
inline JSONValue value(const char *text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(j(text), true)));
}

inline JSONValue::Object object(const char *text)
{
    return *value(text).objectValue();
}

// A story "abc" with no scenes, no cast and a protagonist named Ada.
inline StoryDocument bareStory()
{
    StoryDocument story;
    story.id = QStringLiteral("abc");
    story.title = QStringLiteral("Harbour Lights");
    story.tone = QStringLiteral("Adventure");
    story.opening = QStringLiteral("A ship comes in.");
    story.facts.protagonist = QStringLiteral("Ada");
    return story;
}

inline StoryCastMember member(const QString &name, const char *extensions = "{}")
{
    return StoryCastMember{name, std::nullopt, {}, object(extensions)};
}

inline StoryScene sceneWith(const char *extensions)
{
    StoryScene scene;
    scene.narration = QStringLiteral("Waves.");
    scene.extensions = object(extensions);
    return scene;
}

} // namespace tessary::test
