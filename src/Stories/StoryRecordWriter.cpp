/*
 * Writes the free-form members of story records back into JSON. The two extension writers add to
 * an object that the caller has opened and will close, and they differ in what happens to an entry
 * whose name belongs to a field: one drops it, the other nests it. The caller's list of known
 * names has to be the one used for reading, or entries change places between a read and a write.
 */
#include "StoryRecordWriter.h"

namespace tessary {

namespace {

bool isKnown(const QString &name, std::initializer_list<QLatin1StringView> knownMembers)
{
    for (const QLatin1StringView known : knownMembers) {
        if (name == known)
            return true;
    }
    return false;
}

void writeMember(json::JsonWriter &w, const QString &name, const JSONValue &value)
{
    // The key has to come directly before its value, as the writer emits them in sequence.
    w.key(name);
    json::JsonCoding<JSONValue>::write(w, value);
}

} // namespace

void writeStoryExtensions(json::JsonWriter &w, const JSONValue::Object &extensions,
                          std::initializer_list<QLatin1StringView> knownMembers)
{
    for (auto it = extensions.cbegin(); it != extensions.cend(); ++it) {
        if (!isKnown(it.key(), knownMembers))
            writeMember(w, it.key(), it.value());
    }
}

void writeMergedStoryExtensions(json::JsonWriter &w, const JSONValue::Object &extensions,
                                std::initializer_list<QLatin1StringView> knownMembers)
{
    // The first pass writes the flat entries and only notes that clashing ones exist; the second
    // writes those inside one nested object. With "name" known, mood 1 and name "x" become
    // "mood":1,"extensions":{"name":"x"}.
    bool anyNested = false;
    for (auto it = extensions.cbegin(); it != extensions.cend(); ++it) {
        if (isKnown(it.key(), knownMembers))
            anyNested = true;
        else
            writeMember(w, it.key(), it.value());
    }
    // Without a clash no "extensions" member is written, not even an empty one.
    if (!anyNested)
        return;
    w.key("extensions");
    w.beginObject();
    for (auto it = extensions.cbegin(); it != extensions.cend(); ++it) {
        if (isKnown(it.key(), knownMembers))
            writeMember(w, it.key(), it.value());
    }
    w.endObject();
}

// Writes its own braces, unlike the extension writers, so an empty map becomes {} and the caller
// must be at a place where a value may stand.
void writeStoryObject(json::JsonWriter &w, const JSONValue::Object &object)
{
    w.beginObject();
    for (auto it = object.cbegin(); it != object.cend(); ++it)
        writeMember(w, it.key(), it.value());
    w.endObject();
}

} // namespace tessary
