#include "StoryMechanicsSeeding.h"

#include "StoryJSONBridge.h"

namespace tessary {

StoryMechanicsState seedFromSetup(const StoryDocument &story, const StoryContractScripts &scripts)
{
    return seedFromSetup(story, normalizeStartingRelationships(story.facts, scripts), scripts.characterProfileFields());
}

} // namespace tessary
