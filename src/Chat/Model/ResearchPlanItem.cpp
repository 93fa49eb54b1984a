/*
 * Writes one plan step as a JSON object and reads it back under the same keys.
 */
#include "ResearchPlanItem.h"

namespace tessary::json {

void JsonCoding<ResearchPlanItem>::write(JsonWriter &w, const ResearchPlanItem &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "text", v.text);
    writeField(w, "isCompleted", v.isCompleted);
    writeField(w, "isPinned", v.isPinned);
    writeField(w, "createdAt", v.createdAt);
    w.endObject();
}

ResearchPlanItem JsonCoding<ResearchPlanItem>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    // The id, text and time must be in the JSON: falling back to a new item's defaults would give
    // a stored step another identity and time on each read. Either flag may be missing and then
    // reads as false.
    return ResearchPlanItem{
        .id = object.required<QUuid>(QLatin1StringView("id")),
        .text = object.required<QString>(QLatin1StringView("text")),
        .isCompleted = object.value<bool>(QLatin1StringView("isCompleted"), false),
        .isPinned = object.value<bool>(QLatin1StringView("isPinned"), false),
        .createdAt = object.required<Timestamp>(QLatin1StringView("createdAt")),
    };
}

} // namespace tessary::json
