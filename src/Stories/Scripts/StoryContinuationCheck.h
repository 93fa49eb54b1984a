#pragma once

#include "StoryCompatibilityReport.h"
#include "StoryDocument.h"
#include "StoryMechanicsState.h"
#include "StorySharedContractChecks.h"

#include <QSet>

#include <functional>
#include <memory>

namespace tessary {

// What the continuation check asks of the script host. Each may throw where said; the check
// turns every throw into an issue (or, for kitChanges, into no kit changes).
struct StoryContinuationOperations {
    // The shared contract checks' issues; never throws.
    std::function<QList<StoryCompatibilityIssue>(const StoryDocument &)> sharedContractIssues;
    // The setup after the edit history's baseline, then after each of its events.
    std::function<QList<StoryDocument>(const StoryDocument &)> setupHistorySnapshots;
    std::function<QList<StoryKitChange>(const StoryDocument &)> kitChanges;
    // Distinct sentences; never throws.
    std::function<QStringList(const StoryDocument &)> nativeProfileIssues;
    // A choice's extensions against the keys of the axes in force.
    std::function<void(const JSONValue::Object &, const QSet<QString> &)> validateChoiceContract;
    // A recorded scene's effects against the axes in force (never a new scene here).
    std::function<void(const StoryScene &, const QMap<QString, StoryMechanicsAxis> &)> parseNarratorEffects;
    // Held while one whole check runs, so that its script calls share what they can (a script
    // context); none: each call stands alone.
    std::function<std::shared_ptr<void>()> openCheck;
};

// Scene extension keys that carry mechanics state.
const QSet<QString> &sceneStateKeys();
// Scene extension keys of older stories that this version cannot replay.
const QSet<QString> &unsupportedSceneKeys();

// Every reason why `story` cannot be continued in this version, each as a coded issue pointing
// into its JSON form, with its read-only and baseline flags. Reads the story only, never throws.
// `includeEditHistory` is false only for the nested checks of the edit history's setups.
StoryCompatibilityReport continuationReport(const StoryDocument &story, bool includeEditHistory,
                                            const StoryContinuationOperations &operations);

// The story stamped with its transfer policy ("transferPolicy"): the continuation check's
// reasons, judged without its old policy unless the story is a read-only source, which stays
// read-only. The source format is `sourceFormat`, else the old policy's, else "Canonical JSON".
// Never throws; nothing else of the story changes.
StoryDocument makeTransferPolicy(const StoryDocument &story, const std::optional<QString> &sourceFormat,
                                 const StoryContinuationOperations &operations);

} // namespace tessary
