/*
 * Compares state changes and converts them to and from JSON, where extra members may stand beside
 * the fields or inside an "extensions" object. Reading merges both places into one map. Writing
 * puts entries flat where their name is free and nests the ones that clash with a field, so a read
 * after a write gives the same map even if the layout differs.
 */
#include "StoryStateChange.h"

#include "StoryEquality.h"
#include "StoryRecordReader.h"
#include "StoryRecordWriter.h"

namespace tessary {

using namespace Qt::StringLiterals;

// `type` is optional, so an unset type equals only another unset one, and a change without a type
// differs from one that names it.
bool operator==(const StoryStateChange &a, const StoryStateChange &b)
{
    using namespace storyequality;
    return sameText(a.name, b.name) && a.type == b.type && sameText(a.op, b.op) && a.value == b.value
           && JSONValue::objectsEqual(a.extensions, b.extensions);
}

} // namespace tessary

namespace tessary::json {

namespace {
// "extensions" is listed because it is a member itself; otherwise the reader would also put the
// whole object into the map as an entry of that name.
const std::initializer_list<QLatin1StringView> stateChangeMembers{QLatin1StringView("name"), QLatin1StringView("type"),
                                                                  QLatin1StringView("op"), QLatin1StringView("value"),
                                                                  QLatin1StringView("extensions")};
} // namespace

void JsonCoding<StoryStateChange>::write(JsonWriter &w, const StoryStateChange &v)
{
    w.beginObject();
    writeField(w, "name", v.name);
    writeField(w, "op", v.op);
    writeField(w, "type", v.type);
    // Written even when the value is null, because the reader requires the member to be present.
    w.key("value");
    JsonCoding<JSONValue>::write(w, v.value);
    writeMergedStoryExtensions(w, v.extensions, stateChangeMembers);
    w.endObject();
}

StoryStateChange JsonCoding<StoryStateChange>::read(const JsonNode &n)
{
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

StoryStateChange JsonCoding<StoryStateChange>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    StoryStateChange change;
    change.name = record.required<QString>("name"_L1);
    change.type = record.optional<StoryAuthorVariable::Kind>("type"_L1);
    // An absent or null "op" becomes "set", and the writer then spells it out.
    change.op = record.value<QString>("op"_L1, QStringLiteral("set"));
    // Read as a plain JSON value, so null is accepted and only absence fails.
    change.value = record.required<JSONValue>("value"_L1);
    change.extensions = record.value<JSONValue::Object>("extensions"_L1, {});
    const JSONValue::Object rest = record.extensions(stateChangeMembers);
    // Flat members are inserted after the nested ones and win on a clash: "extensions":{"mood":1}
    // beside "mood":2 gives mood 2.
    for (auto it = rest.cbegin(); it != rest.cend(); ++it)
        change.extensions.insert(it.key(), it.value());
    return change;
}

} // namespace tessary::json
