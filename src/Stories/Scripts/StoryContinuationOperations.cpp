#include "StoryContinuationOperations.h"

#include "StoryChoiceContracts.h"
#include "StoryNarratorEffects.h"
#include "StoryNativeProfile.h"
#include "StorySharedContractChecks.h"

namespace tessary {

StoryContinuationOperations continuationOperations(const StoryContractScripts &scripts)
{
    const StoryContractScripts *modules = &scripts;
    StoryContinuationOperations operations;
    operations.sharedContractIssues = [modules](const StoryDocument &story) {
        return sharedContractIssues(story, *modules);
    };
    operations.setupHistorySnapshots = [modules](const StoryDocument &story) {
        return setupHistorySnapshots(story, *modules);
    };
    operations.kitChanges = [modules](const StoryDocument &story) { return kitChanges(story, *modules); };
    operations.nativeProfileIssues = [](const StoryDocument &story) { return nativeProfileIssues(story); };
    operations.validateChoiceContract = [](const JSONValue::Object &extensions, const QSet<QString> &axisKeys) {
        validateChoiceContract(extensions, axisKeys);
    };
    operations.parseNarratorEffects = [modules](const StoryScene &scene,
                                                const QMap<QString, StoryMechanicsAxis> &axes) {
        parseNarratorEffects(scene, axes, false, *modules);
    };
    operations.openCheck = [modules] { return std::make_shared<StoryContractsScope>(*modules); };
    return operations;
}

} // namespace tessary
