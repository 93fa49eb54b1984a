#include "StoryMechanicsSeeding.h"

#include "StoryJSONBridge.h"

namespace tessary {

StoryMechanicsState seedFromSetup(const StoryDocument &story, const StoryContractScripts &scripts)
{
    return seedFromSetup(story, normalizeStartingRelationships(story.facts, scripts), scripts.characterProfileFields());
}

StoryCharacterFields characterPolicyFields(const StoryContractScripts &scripts)
{
    StoryCharacterFields fields{scripts.characterProfileFields(), scripts.characterVisualFields()};
    if (fields.profileFields.isEmpty() || fields.visualFields.isEmpty())
        throw contractsUnavailable();
    return fields;
}

} // namespace tessary
