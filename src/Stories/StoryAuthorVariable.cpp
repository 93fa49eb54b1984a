#include "StoryAuthorVariable.h"

#include "StoryEquality.h"
#include "StoryRecordReader.h"
#include "StoryRecordWriter.h"

namespace tessary {

using namespace Qt::StringLiterals;

bool operator==(const StoryAuthorVariable &a, const StoryAuthorVariable &b)
{
    using namespace storyequality;
    return a.type == b.type && a.value == b.value && sameText(a.desc, b.desc)
           && JSONValue::objectsEqual(a.extensions, b.extensions);
}

} // namespace tessary

namespace tessary::json {

namespace {
const std::initializer_list<QLatin1StringView> authorVariableMembers{
    QLatin1StringView("type"), QLatin1StringView("value"), QLatin1StringView("desc"), QLatin1StringView("extensions")};
} // namespace

void JsonCoding<StoryAuthorVariable>::write(JsonWriter &w, const StoryAuthorVariable &v)
{
    w.beginObject();
    writeField(w, "desc", v.desc);
    writeField(w, "type", v.type);
    w.key("value");
    JsonCoding<JSONValue>::write(w, v.value);
    writeMergedStoryExtensions(w, v.extensions, authorVariableMembers);
    w.endObject();
}

StoryAuthorVariable JsonCoding<StoryAuthorVariable>::read(const JsonNode &n)
{
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

StoryAuthorVariable JsonCoding<StoryAuthorVariable>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    StoryAuthorVariable variable;
    variable.type = record.required<StoryAuthorVariable::Kind>("type"_L1);
    variable.value = record.required<JSONValue>("value"_L1);
    variable.desc = record.value<QString>("desc"_L1, QString());
    variable.extensions = record.value<JSONValue::Object>("extensions"_L1, {});
    const JSONValue::Object rest = record.extensions(authorVariableMembers);
    for (auto it = rest.cbegin(); it != rest.cend(); ++it)
        variable.extensions.insert(it.key(), it.value());
    return variable;
}

} // namespace tessary::json
