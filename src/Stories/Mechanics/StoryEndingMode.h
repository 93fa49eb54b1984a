#pragma once

#include "StoryDocument.h"

namespace tessary {

// The ending mode a story plays under: "sandbox", "arc" or "authored". The setup's own mode
// when it names one (in any case, with blanks around); otherwise "arc" when a forced plot point
// is placed in the story (by a scene number of at least 1 or by a structural role), else
// "sandbox".
QString effectiveEndingMode(const StoryDocument &story);

} // namespace tessary
