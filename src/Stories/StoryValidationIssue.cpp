#include "StoryValidationIssue.h"

namespace tessary::json {

void JsonCoding<StoryValidationIssue>::write(JsonWriter &w, const StoryValidationIssue &v)
{
    w.beginObject();
    writeField(w, "code", v.code);
    writeField(w, "path", v.path);
    writeField(w, "message", v.message);
    w.endObject();
}

StoryValidationIssue JsonCoding<StoryValidationIssue>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    return StoryValidationIssue{
        .code = object.required<QString>(QLatin1StringView("code")),
        .path = object.required<QString>(QLatin1StringView("path")),
        .message = object.required<QString>(QLatin1StringView("message")),
    };
}

} // namespace tessary::json
