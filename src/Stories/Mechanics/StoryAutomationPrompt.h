#pragma once

#include "StoryDocument.h"
#include "StoryMechanicsState.h"

namespace tessary {

inline constexpr qsizetype automationPromptJSONLimit = 6000;

// The turn prompt's section on where the story's automation stands: a fixed instruction line,
// then compact JSON with sorted keys ("/" escaped) of the ending mode, the next scene's number
// and the target, and, while the JSON stays within 6,000 bytes, the next event and ambience,
// armed triggers, open threads, the next luck, the endings and the plot points not yet fired
// (each point that fits, in order). Never throws.
QString automationPromptSection(const StoryDocument &story, const StoryMechanicsState &state);

} // namespace tessary
