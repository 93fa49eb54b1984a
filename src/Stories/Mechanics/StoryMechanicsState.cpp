/*
 * Decides whether two derived game states are the same by comparing them member by member,
 * stopping at the first difference.
 */
#include "StoryMechanicsState.h"

namespace tessary {

// Written out by hand, so a member added to StoryMechanicsState must be added here too; without
// that, two states differing only in it would count as equal.
bool operator==(const StoryMechanicsState &a, const StoryMechanicsState &b)
{
    // Lists compare in order and numbers exactly: the same places with placeOrder a, b and b, a
    // make different states. An absent plotLifecycle differs from one holding an empty array.
    return a.vars == b.vars && a.relationships == b.relationships && a.relationshipOrder == b.relationshipOrder
           && a.meters == b.meters && a.meterLabels == b.meterLabels && a.playerRelationships == b.playerRelationships
           && a.guardScopes == b.guardScopes && a.characters == b.characters
           && a.invalidatedPortraits == b.invalidatedPortraits && a.clearedIdentityFields == b.clearedIdentityFields
           && JSONValue::objectsEqual(a.you, b.you) && a.inventory == b.inventory && a.locationName == b.locationName
           && a.timeOfDay == b.timeOfDay && a.setting == b.setting && a.places == b.places
           && a.placeOrder == b.placeOrder && a.special == b.special && a.nativeCanon == b.nativeCanon
           && a.bible == b.bible && a.encounterLog == b.encounterLog && a.encounterHistory == b.encounterHistory
           && a.plotLifecycle == b.plotLifecycle && a.pendingLuck == b.pendingLuck && a.period == b.period
           && a.pendingAmbient == b.pendingAmbient && JSONValue::objectsEqual(a.triggers, b.triggers)
           && a.triggerOrder == b.triggerOrder && a.threads == b.threads
           && a.pendingEventDirection == b.pendingEventDirection && a.sceneCount == b.sceneCount && a.axes == b.axes
           && a.protagonistName == b.protagonistName && a.characterAliases == b.characterAliases
           && a.authoredFacts == b.authoredFacts && a.authoredVariableNames == b.authoredVariableNames
           && a.historyRevision == b.historyRevision && a.specialStatus == b.specialStatus;
}

} // namespace tessary
