#include "StoryImportPreviewPresentation.h"

namespace tessary {

StoryImportPreviewPresentation StoryImportPreviewPresentation::make(const StoryTransferImport &import,
                                                                    const StoryCompatibilityReport &continuation)
{
    StoryImportPreviewPresentation preview;
    preview.title = import.document.title;
    preview.sourceFormat = import.sourceFormat;
    preview.sceneCount = int(import.document.scenes.size());
    preview.characterCount = int(import.document.authorCast.size());
    preview.assetCount = int(import.assets.size());
    preview.warnings = import.warnings + continuation.reasons;
    preview.missingAssets = import.missingAssets;
    preview.canContinue = !import.recordedOnly && continuation.reasons.isEmpty();
    preview.isDraft = import.document.draft;
    if (!continuation.issues.isEmpty())
        preview.firstBlocker = continuation.issues.constFirst();
    return preview;
}

} // namespace tessary
