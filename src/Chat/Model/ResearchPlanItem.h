#pragma once

#include "JsonCoding.h"

#include <QUuid>

namespace tessary {

// One step of a conversation's research plan. A new item: fresh id, not completed, not
// pinned, made now.
struct ResearchPlanItem {
    QUuid id = QUuid::createUuid();
    QString text;
    bool isCompleted = false;
    bool isPinned = false;
    Timestamp createdAt = Timestamp::now();

    friend bool operator==(const ResearchPlanItem &, const ResearchPlanItem &) = default;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ResearchPlanItem> {
    static void write(JsonWriter &w, const ResearchPlanItem &v);
    static ResearchPlanItem read(const JsonNode &n);
};
} // namespace tessary::json
