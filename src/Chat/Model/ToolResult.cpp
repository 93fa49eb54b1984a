/*
 * Writes a tool's outcome as a JSON object and reads it back.
 */
#include "ToolResult.h"

namespace tessary::json {

void JsonCoding<ToolResult>::write(JsonWriter &w, const ToolResult &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "toolCallID", v.toolCallID);
    writeField(w, "name", v.name);
    writeField(w, "content", v.content);
    writeField(w, "error", v.error);
    w.endObject();
}

ToolResult JsonCoding<ToolResult>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    // The stored id is required, so reading does not give the result a new one. Missing content
    // becomes empty text, while a missing error stays unset, which differs from an error with
    // empty text.
    return ToolResult{
        .id = object.required<QUuid>(QLatin1StringView("id")),
        .toolCallID = object.required<QString>(QLatin1StringView("toolCallID")),
        .name = object.required<QString>(QLatin1StringView("name")),
        .content = object.value<QString>(QLatin1StringView("content"), QString()),
        .error = object.optional<QString>(QLatin1StringView("error")),
    };
}

} // namespace tessary::json
