// The read-only test and the Special label, shared by the gates, the prompt and the Special.
#include "StoryCoordinator.h"

#include "StoryDocument.h"

using namespace Qt::StringLiterals;

namespace tessary {

bool StoryCoordinator::isReadOnlyStory(const StoryDocument &story)
{
    return story.isReadOnly();
}

std::optional<QString> StoryCoordinator::specialDisplayLabel(const std::optional<JSONValue> &special)
{
    const JSONValue::Object *definition = special ? special->objectValue() : nullptr;
    if (!definition)
        return std::nullopt;
    const auto trimmedText = [definition](const QString &key) {
        const JSONValue *value = jsonMember(*definition, key);
        const QString *text = value ? value->stringValue() : nullptr;
        return text ? text->trimmed() : QString();
    };
    const QString label = trimmedText(u"label"_s);
    if (label.isEmpty())
        return std::nullopt;
    const QString description = trimmedText(u"desc"_s);
    return description.isEmpty() ? label : label + u" \u2014 "_s + description;
}

} // namespace tessary
