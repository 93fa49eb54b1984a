/*
 * Converts a tool call to a JSON object and back, carrying the arguments as a string of JSON text,
 * not as nested JSON.
 */
#include "ToolCall.h"

namespace tessary::json {

void JsonCoding<ToolCall>::write(JsonWriter &w, const ToolCall &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "name", v.name);
    writeField(w, "arguments", v.arguments);
    writeField(w, "providerMetadata", v.providerMetadata);
    w.endObject();
}

ToolCall JsonCoding<ToolCall>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    // Without an "arguments" key the call gets "{}", the text a new ToolCall starts with; the id
    // and name have no fallback.
    return ToolCall{
        .id = object.required<QString>(QLatin1StringView("id")),
        .name = object.required<QString>(QLatin1StringView("name")),
        .arguments = object.value<QString>(QLatin1StringView("arguments"), QStringLiteral("{}")),
        .providerMetadata = object.optional<ToolCallProviderMetadata>(QLatin1StringView("providerMetadata")),
    };
}

} // namespace tessary::json
