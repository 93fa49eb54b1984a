/*
 * Compares cast members and converts them to and from JSON. Reading from a node first builds a
 * JSONValue and hands it to the other overload, so both ways in share the same rules. The named
 * members fill their fields and the rest goes to the extensions, which writing puts back beside
 * them.
 */
#include "StoryCastMember.h"

#include "StoryEquality.h"
#include "StoryRecordReader.h"
#include "StoryRecordWriter.h"

namespace tessary {

using namespace Qt::StringLiterals;

bool operator==(const StoryCastMember &a, const StoryCastMember &b)
{
    using namespace storyequality;
    return sameText(a.name, b.name) && sameValue(a.age, b.age) && JSONValue::objectsEqual(a.axes, b.axes)
           && JSONValue::objectsEqual(a.extensions, b.extensions);
}

} // namespace tessary

namespace tessary::json {

namespace {
// Shared by write and read, so a new named field must be added here to be kept apart from the
// extensions.
const std::initializer_list<QLatin1StringView> castMemberMembers{QLatin1StringView("name"), QLatin1StringView("age"),
                                                                 QLatin1StringView("axes")};
} // namespace

void JsonCoding<StoryCastMember>::write(JsonWriter &w, const StoryCastMember &v)
{
    w.beginObject();
    // No age writes no key, while an age of null is written as null.
    if (v.age) {
        w.key("age");
        JsonCoding<JSONValue>::write(w, *v.age);
    }
    w.key("axes");
    writeStoryObject(w, v.axes);
    writeField(w, "name", v.name);
    writeStoryExtensions(w, v.extensions, castMemberMembers);
    w.endObject();
}

StoryCastMember JsonCoding<StoryCastMember>::read(const JsonNode &n)
{
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

StoryCastMember JsonCoding<StoryCastMember>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    StoryCastMember member;
    member.name = record.required<QString>("name"_L1);
    member.age = record.present("age"_L1);
    // Missing axes read as empty, and write always emits the key, so such a member gains "axes":
    // {} when saved.
    member.axes = record.value<JSONValue::Object>("axes"_L1, {});
    member.extensions = record.extensions(castMemberMembers);
    return member;
}

} // namespace tessary::json
