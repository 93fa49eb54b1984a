#pragma once

#include "StoryCompatibilityReport.h"
#include "StoryFileImport.h"

#include <optional>

namespace tessary {

// What the import preview shows about a story file read for import, before anything is
// stored: counts, texts and flags, no story data.
struct StoryImportPreviewPresentation {
    QString title;
    QString sourceFormat;
    int sceneCount = 0;
    int characterCount = 0; // the authored cast only
    int assetCount = 0;     // pictures the file carries
    // The import's own warnings, then the continuation check's reasons, in their order.
    QStringList warnings;
    QStringList missingAssets;
    bool canContinue = false; // not recorded-only and no reason against it
    bool isDraft = false;
    std::optional<StoryCompatibilityIssue> firstBlocker;

    // The preview of a prepared import and the continuation check of its document.
    static StoryImportPreviewPresentation make(const StoryTransferImport &import,
                                               const StoryCompatibilityReport &continuation);

    friend bool operator==(const StoryImportPreviewPresentation &, const StoryImportPreviewPresentation &) = default;
};

} // namespace tessary
