#include "LocalDataCleanupLocations.h"

#include "ApplicationSupportDirectory.h"
#include "LocalFileURL.h"

#include <QDir>

namespace tessary {

LocalDataCleanupLocations LocalDataCleanupLocations::standard(const QUrl &stackRoot)
{
    LocalDataCleanupLocations locations;
    locations.applicationSupportRoot = applicationSupportDirectory();
    locations.ollamaLog = appendingPath(stackRoot, QStringLiteral("logs/ollama.out"));
    locations.temporaryRoot = standardizedFileURL(QDir::tempPath());
    locations.refusesUnderTests = true;
    return locations;
}

bool LocalDataCleanupLocations::isRefusedUnderTests() const
{
    static const bool harness = qEnvironmentVariableIsSet("TESSARY_TEST_HARNESS");
    return refusesUnderTests && harness;
}

std::optional<QUrl> LocalDataCleanupLocations::storeRoot(LocalDataCleanupCategory category) const
{
    const auto store = [this](const char *relative) {
        return appendingPath(applicationSupportRoot, QString::fromLatin1(relative));
    };
    switch (category) {
    case LocalDataCleanupCategory::generatedImages:
        return store("Images/Gallery");
    case LocalDataCleanupCategory::generatedVideos:
        return store("Videos");
    case LocalDataCleanupCategory::conversations:
        return store("Chat");
    case LocalDataCleanupCategory::stories:
        return store("Stories");
    case LocalDataCleanupCategory::promptLibrary:
        return store("Prompt Library");
    default:
        return std::nullopt;
    }
}

} // namespace tessary
