#pragma once

#include "StoryScene.h"

#include <QSet>

namespace tessary {

// Checks the grammar of the automation's own bookkeeping that a scene carries in its
// extensions: "triggerChanges", "threadChanges" and "fired", in that order. Throws
// StoryMechanicsError::invalid with the sentence of the first list that is malformed; changes
// nothing. `axisNames` are the keys of the story's axes; `isNewScene` lets a thread the narrator
// opens come without an id, which the application assigns.
void validateAutomationChanges(const StoryScene &scene, const QSet<QString> &axisNames, bool isNewScene);

} // namespace tessary
