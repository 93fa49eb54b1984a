#pragma once

#include "LocalDataCleanupCategory.h"

#include <QUrl>

#include <optional>

namespace tessary {

// The folders the cleanup works under.
struct LocalDataCleanupLocations {
    QUrl applicationSupportRoot;             // root of every store and runtime target
    std::optional<QUrl> ollamaLog;           // the Ollama server's log the app started, if any
    QUrl temporaryRoot;                      // root of the package installer's temporary leftovers
    std::optional<QUrl> legacyContainerRoot; // an earlier version's data folder, if any
    bool refusesUnderTests = false;          // do nothing while running under the test harness

    // This user's folders for a stack root. There is no earlier version's folder on Linux.
    static LocalDataCleanupLocations standard(const QUrl &stackRoot);

    bool isRefusedUnderTests() const;
    // The folder of the category's store; none for categories without one.
    std::optional<QUrl> storeRoot(LocalDataCleanupCategory category) const;

    friend bool operator==(const LocalDataCleanupLocations &, const LocalDataCleanupLocations &) = default;
};

} // namespace tessary
