#pragma once

#include "JSONValue.h"

#include <QString>

#include <optional>

namespace tessary {

struct StoryDocument;

// The one story coordinator of the application: the library, the selection, the turns and the
// illustrations of the Stories destination.
class StoryCoordinator {
public:
    // A read-only story may be read and exported but neither continued, edited nor illustrated:
    // a read-only source, or a copy whose "transferPolicy" holds "readOnly" as JSON true.
    static bool isReadOnlyStory(const StoryDocument &story);
    // "label — desc" of a Special definition, the label alone when the description is blank,
    // none without a label.
    static std::optional<QString> specialDisplayLabel(const std::optional<JSONValue> &special);
};

} // namespace tessary
