/*
 * Builds stories from short JSON text: the caller's members are laid over a complete base story
 * and the result is decoded as a StoryDocument. The merge happens on the JSON, so an override
 * passes through the same decoding as the base.
 */
#pragma once

#include "JsonNode.h"
#include "SingleQuotedJSON.h"
#include "StoryDocument.h"

namespace tessary::test {

// JSON written with ' for ".
inline JSONValue::Object jobject(const char *text)
{
    const JSONValue value = json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(j(text))));
    // The text must have an object at its root, since the pointer is dereferenced here.
    return *value.objectValue();
}

// The pointer leads into `object`, so it is valid only while that object lives unchanged.
inline const JSONValue *fieldOf(const JSONValue::Object &object, const QString &key)
{
    const auto found = object.constFind(key);
    return found == object.cend() ? nullptr : &*found;
}

// A valid story of schema 1 with no extensions, cast or scenes; `members` replace its members,
// except "facts", whose members are added to the base facts.
inline StoryDocument storyWith(const QByteArray &members)
{
    JSONValue::Object object = jobject("{'schemaVersion':1,'id':'story-1','title':'T',"
                                       "'facts':{'title':'T','protagonist':'You','goal':'G','tone':'',"
                                       "'targetScenes':0,'plotPoints':[],'achievements':[]},"
                                       "'authorVars':{},'authorCast':[],'opening':'A storm.','draft':false,"
                                       "'createdAt':0,'updatedAt':0,'scenes':[]}");
    const JSONValue::Object changes = jobject(members.constData());
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // Facts merge one level deep: {'facts':{'goal':'X'}} changes the goal and keeps the tone.
        if (it.key() == QStringLiteral("facts")) {
            JSONValue::Object facts = *object.value(QStringLiteral("facts")).objectValue();
            for (auto fact = it->objectValue()->cbegin(); fact != it->objectValue()->cend(); ++fact)
                facts.insert(fact.key(), *fact);
            object.insert(QStringLiteral("facts"), facts);
        } else {
            object.insert(it.key(), *it);
        }
    }
    return json::JsonCoding<StoryDocument>::read(JSONValue(object), StoryCodingPath());
}

} // namespace tessary::test
