/*
 * Compares story choices and turns them to and from JSON. Reading goes through a JSONValue and a
 * record reader whatever the source, so the node overload only converts and hands on; members that
 * no field takes travel in `extensions` and are written back after the named ones.
 */
#include "StoryChoice.h"

#include "StoryEquality.h"
#include "StoryRecordReader.h"
#include "StoryRecordWriter.h"

namespace tessary {

using namespace Qt::StringLiterals;

bool operator==(const StoryChoice &a, const StoryChoice &b)
{
    using namespace storyequality;
    return sameText(a.text, b.text) && sameValue(a.requires_, b.requires_)
           && JSONValue::objectsEqual(a.extensions, b.extensions);
}

} // namespace tessary

namespace tessary::json {

namespace {
const std::initializer_list<QLatin1StringView> choiceMembers{QLatin1StringView("text"), QLatin1StringView("requires")};
} // namespace

void JsonCoding<StoryChoice>::write(JsonWriter &w, const StoryChoice &v)
{
    w.beginObject();
    // An absent requirement writes no key at all, while a held JSON null is written as null, so
    // the two stay apart when read back.
    if (v.requires_) {
        w.key("requires");
        JsonCoding<JSONValue>::write(w, *v.requires_);
    }
    writeField(w, "text", v.text);
    writeStoryExtensions(w, v.extensions, choiceMembers);
    w.endObject();
}

StoryChoice JsonCoding<StoryChoice>::read(const JsonNode &n)
{
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

StoryChoice JsonCoding<StoryChoice>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    StoryChoice choice;
    choice.text = record.required<QString>("text"_L1);
    choice.requires_ = record.present("requires"_L1);
    choice.extensions = record.extensions(choiceMembers);
    return choice;
}

} // namespace tessary::json
