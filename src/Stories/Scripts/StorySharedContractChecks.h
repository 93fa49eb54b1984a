#pragma once

#include "StoryCompatibilityReport.h"
#include "StoryContracts.h"
#include "StoryDocument.h"

namespace tessary {

// A kit that takes effect after a given scene (0: from the start).
struct StoryKitChange {
    std::int64_t afterScene = 0;
    JSONValue kit; // null: the facts' kit is removed

    friend bool operator==(const StoryKitChange &, const StoryKitChange &) = default;
};

// What the story uses that this version of the shared contracts does not support: required
// capabilities, the edit history, starting relationships, the Special, plot timings, Special turn
// receipts, choices' Special identities and edit profiles. Issues have the code "capability";
// never throws: every failure is an issue. Each script call gets a context of its own.
QList<StoryCompatibilityIssue>
sharedContractIssues(const StoryDocument &story, const StoryContractScripts &scripts = StoryContractScripts::shared());

// The setup after the edit history's baseline, then after each of its events, each as a draft
// copy of the story without scenes, edit history, capability declaration or transfer policy.
// None without a history. Throws contractsUnavailable() or what applying a setup throws.
QList<StoryDocument> setupHistorySnapshots(const StoryDocument &story,
                                           const StoryContractScripts &scripts = StoryContractScripts::shared());

// The script expression, over an edit history, whose value is the list of setups above: the
// value of projecting the history at each event's boundary and sequence, found in linear time.
QString setupHistoryExpression();

// The scenes after which the meter kit changed through the edit history, the first for scene 0;
// none without a history. Throws contractsUnavailable().
QList<StoryKitChange> kitChanges(const StoryDocument &story,
                                 const StoryContractScripts &scripts = StoryContractScripts::shared());

} // namespace tessary
