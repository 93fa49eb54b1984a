#pragma once

#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StorySpecialStatus.h"

namespace tessary {

// Story values in the JSON forms the contract scripts work on, and back. Each is exactly the
// type's own JSON form; encoding and decoding errors reach the caller unchanged.
JSONValue jsonValue(const StoryDocument &document);
JSONValue jsonValue(const StoryChoice &choice);
JSONValue jsonValue(const StoryScene &scene);
JSONValue jsonValue(const StoryFacts &facts);
JSONValue encodeCastMembers(const QList<StoryCastMember> &members);

StoryDocument decodeStoryDocument(const JSONValue &value);
StoryFacts decodeStoryFacts(const JSONValue &value);
QList<StoryCastMember> decodeCastMembers(const JSONValue &value);
QMap<QString, StoryAuthorVariable> decodeAuthorVariables(const JSONValue &value);
StorySpecialStatus decodeSpecialStatus(const JSONValue &value);

// The story with a setup object a script made (facts, authorCast, authorVars, opening, seed and
// optionally catalogPremise) in place of its own. The facts are the setup's alone, over empty
// facts; the title changes only to a non-empty one, the tone whenever the setup's facts name
// one. Throws contractsUnavailable() when the setup is not an object with object facts, and the
// decoder's error for facts, cast or variables that do not decode. The story is not changed.
StoryDocument applyingSetup(const StoryDocument &document, const JSONValue &setup);

// The starting relationships of the facts' extensions as the social-state script normalises
// them: its "characters", in order; empty when there are none or the script gives none.
QList<JSONValue> normalizeStartingRelationships(const StoryFacts &facts,
                                                const StoryContractScripts &scripts = StoryContractScripts::shared());

// The characters of the social-state script's answer: its "characters" array, else none.
QList<JSONValue> startingRelationshipCharacters(const JSONValue &normalized);

} // namespace tessary
