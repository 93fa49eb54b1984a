/*
 * Converts a tool definition to and from a two-level JSON object, with the type outside and the
 * rest nested under "function".
 */
#include "ToolDefinition.h"

namespace tessary::json {

void JsonCoding<ToolDefinition>::write(JsonWriter &w, const ToolDefinition &v)
{
    w.beginObject();
    writeField(w, "type", v.type);
    // The key must come directly before the object that is its value; the two endObject calls
    // below close the inner object first, then the outer.
    w.key("function");
    w.beginObject();
    writeField(w, "name", v.function.name);
    writeField(w, "description", v.function.description);
    writeField(w, "parameters", v.function.parameters);
    w.endObject();
    w.endObject();
}

ToolDefinition JsonCoding<ToolDefinition>::read(const JsonNode &n)
{
    const auto object = n.object();
    ToolDefinition definition;
    // The type is kept as read, without comparing it to "function"; the struct's default does not
    // stand in for a missing one.
    definition.type = object.required<QString>(QLatin1StringView("type"));
    const JsonNode functionNode = object.child(QLatin1StringView("function"));
    if (!object.contains(QLatin1StringView("function")))
        functionNode.fail(JsonCodingError::Kind::keyNotFound,
                          QStringLiteral("No value associated with key \"function\"."));
    const auto function = functionNode.object();
    definition.function.name = function.required<QString>(QLatin1StringView("name"));
    definition.function.description = function.required<QString>(QLatin1StringView("description"));
    definition.function.parameters = function.required<JSONValue>(QLatin1StringView("parameters"));
    return definition;
}

} // namespace tessary::json
