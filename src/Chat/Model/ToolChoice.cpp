/*
 * Turns a tool choice into JSON and back. The reader tells the two forms apart by whether the node
 * is a string: a word stands for a kind without a name, an object carries the function's name.
 */
#include "ToolChoice.h"

namespace tessary::json {

void JsonCoding<ToolChoice>::write(JsonWriter &w, const ToolChoice &v)
{
    // Each case writes one whole JSON value and returns; with no default label, a compiler can
    // warn about a kind added without a case.
    switch (v.kind()) {
    case ToolChoice::Kind::auto_:
        w.stringUtf8("auto");
        return;
    case ToolChoice::Kind::none:
        w.stringUtf8("none");
        return;
    case ToolChoice::Kind::required:
        w.stringUtf8("required");
        return;
    case ToolChoice::Kind::function:
        w.beginObject();
        w.key("type");
        w.stringUtf8("function");
        w.key("function");
        w.beginObject();
        writeField(w, "name", v.functionName());
        w.endObject();
        w.endObject();
        return;
    }
}

ToolChoice JsonCoding<ToolChoice>::read(const JsonNode &n)
{
    if (n.raw().isString()) {
        const QString word = n.raw().toString();
        if (word == u"auto")
            return ToolChoice::automatic();
        if (word == u"none")
            return ToolChoice::none();
        if (word == u"required")
            return ToolChoice::required();
        // Words are matched exactly, so "Auto" ends here too.
        n.fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Unknown tool choice"));
    }
    // Only function.name is read; "type" is not looked at.
    const auto object = n.object();
    // The child node is taken before the key is checked, so that a missing "function" is reported
    // at that key and not at its parent.
    const JsonNode functionNode = object.child(QLatin1StringView("function"));
    if (!object.contains(QLatin1StringView("function")))
        functionNode.fail(JsonCodingError::Kind::keyNotFound,
                          QStringLiteral("No value associated with key \"function\"."));
    return ToolChoice::function(functionNode.object().required<QString>(QLatin1StringView("name")));
}

} // namespace tessary::json
