#pragma once

#include "RawValueEnum.h"

#include <QSet>
#include <QString>

#include <array>
#include <utility>

namespace tessary {

// What "Clean Up Local Data" can remove, in the order of the sheet, the measurement, the
// removal and the summary.
enum class LocalDataCleanupCategory {
    generatedImages,
    generatedVideos,
    logs,
    downloadCaches,
    managedRuntimes,
    conversations,
    stories,
    promptLibrary,
    settings,
    legacyData,
};

template <>
struct RawValueEnum<LocalDataCleanupCategory> {
    static constexpr std::array values{
        std::pair{LocalDataCleanupCategory::generatedImages, "generatedImages"},
        std::pair{LocalDataCleanupCategory::generatedVideos, "generatedVideos"},
        std::pair{LocalDataCleanupCategory::logs, "logs"},
        std::pair{LocalDataCleanupCategory::downloadCaches, "downloadCaches"},
        std::pair{LocalDataCleanupCategory::managedRuntimes, "managedRuntimes"},
        std::pair{LocalDataCleanupCategory::conversations, "conversations"},
        std::pair{LocalDataCleanupCategory::stories, "stories"},
        std::pair{LocalDataCleanupCategory::promptLibrary, "promptLibrary"},
        std::pair{LocalDataCleanupCategory::settings, "settings"},
        std::pair{LocalDataCleanupCategory::legacyData, "legacyData"},
    };
};

inline size_t qHash(LocalDataCleanupCategory category, size_t seed = 0) noexcept
{
    return ::qHash(int(category), seed);
}

QString categoryTitle(LocalDataCleanupCategory category);
QString categoryDetail(LocalDataCleanupCategory category);

// Generated images, logs and download caches: what the sheet offers before the user chooses.
const QSet<LocalDataCleanupCategory> &defaultCleanupSelection();

} // namespace tessary
