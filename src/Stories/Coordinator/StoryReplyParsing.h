#pragma once

#include "StoryDocument.h"

namespace tessary {

// Reading the narrator's reply: one JSON object describing the next scene, which models often
// wrap in prose or a fenced code block. Pure value code; nothing here keeps state.

// Whether `story` may end: in every ending mode but "sandbox", and in "sandbox" only when its
// facts' extensions hold "endings" as a non-empty array. The narrator's ending rule and the
// reply's choice rule both follow it.
bool storyPermitsEndings(const StoryDocument &story);

// The reply as a scene, normalised, without undo records of its own, and held to the choice
// rule: two to four usable choices, or an ending without choices where `story` (none: a story
// not saved yet, which never ends) permits one. Throws StoryGenerationError: emptyResponse for a
// blank reply, malformedScene when no scene object can be read or its narration is blank,
// invalidChoices when the rule is broken. The scene still holds whatever else the model wrote
// ("requestId", "image", mechanics): the turn records only what validateGeneratedScene returns.
StoryScene parseSceneReply(const QString &reply, const StoryDocument *story);

// The text of the JSON object `text` most likely holds: inside a code fence, the object a text
// opens with (stray closing braces after it cut off), else from the first "{" to the last "}".
// Text it cannot improve comes back unchanged for the decoder to refuse. Never fails.
QString extractJSONObject(const QString &text);

// Narration and image prompt trimmed, blank choices dropped and the others trimmed, and a
// non-blank "continuitySummary" as the summary (the key stays). Never fails.
StoryScene normalizeScene(StoryScene scene);

// The scene normalised with its summaries moved into place: a non-blank "continuitySummary"
// becomes the summary and leaves the extensions; a non-blank "storylineSummary" is kept
// trimmed and becomes the story's "tessaryStoryline". Blank summaries change nothing. Never fails.
StoryScene updateStoryline(StoryScene scene, StoryDocument &story);

} // namespace tessary
