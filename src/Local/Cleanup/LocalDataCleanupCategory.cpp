#include "LocalDataCleanupCategory.h"

namespace tessary {

QString categoryTitle(LocalDataCleanupCategory category)
{
    switch (category) {
    case LocalDataCleanupCategory::generatedImages:
        return QStringLiteral("Generated images");
    case LocalDataCleanupCategory::generatedVideos:
        return QStringLiteral("Videos and shot plans");
    case LocalDataCleanupCategory::logs:
        return QStringLiteral("Logs and network caches");
    case LocalDataCleanupCategory::downloadCaches:
        return QStringLiteral("Download caches");
    case LocalDataCleanupCategory::managedRuntimes:
        return QStringLiteral("Installed runtimes");
    case LocalDataCleanupCategory::conversations:
        return QStringLiteral("Conversations and attachments");
    case LocalDataCleanupCategory::stories:
        return QStringLiteral("Stories and illustrations");
    case LocalDataCleanupCategory::promptLibrary:
        return QStringLiteral("Prompt library");
    case LocalDataCleanupCategory::settings:
        return QStringLiteral("Settings, consents, and saved keys");
    case LocalDataCleanupCategory::legacyData:
        return QStringLiteral("Data from earlier versions");
    }
    return {};
}

QString categoryDetail(LocalDataCleanupCategory category)
{
    switch (category) {
    case LocalDataCleanupCategory::generatedImages:
        return QStringLiteral("Local bridge renders, their step previews and speech clips, and the Images history.");
    case LocalDataCleanupCategory::generatedVideos:
        return QStringLiteral("Finished videos, starting images, shot plans, and Runware task recovery records.");
    case LocalDataCleanupCategory::logs:
        return QStringLiteral("Bridge, speech, and Ollama logs, plus the app\u2019s web cache, cookies, and web data.");
    case LocalDataCleanupCategory::downloadCaches:
        return QStringLiteral("The Python package cache, plus temporary folders and staging copies left by "
                              "interrupted runtime installs or cleanups.");
    case LocalDataCleanupCategory::managedRuntimes:
        return QStringLiteral("The bridge, image, and speech Python environments. Kept while anything still runs "
                              "from them. Reinstall them before using local models again.");
    case LocalDataCleanupCategory::conversations:
        return QStringLiteral("Every conversation, its image attachments, unsent drafts, and recovery copies.");
    case LocalDataCleanupCategory::stories:
        return QStringLiteral("Every story, its scene illustrations, and story generation in progress.");
    case LocalDataCleanupCategory::promptLibrary:
        return QStringLiteral("Saved prompts, image presets, and recovery copies.");
    case LocalDataCleanupCategory::settings:
        return QStringLiteral("Provider and web-search keys in the keyring, data-sharing consents, model choices, "
                              "and folder permissions.");
    case LocalDataCleanupCategory::legacyData:
        return QStringLiteral(
            "Conversations, stories, prompts, images, and runtimes that earlier versions, including Quenra 1.0, kept "
            "in ~/Library/Containers/tessary.osx, and preferences from before the rename, which can hold old "
            "conversations.");
    }
    return {};
}

const QSet<LocalDataCleanupCategory> &defaultCleanupSelection()
{
    static const QSet<LocalDataCleanupCategory> selection{LocalDataCleanupCategory::generatedImages,
                                                          LocalDataCleanupCategory::logs,
                                                          LocalDataCleanupCategory::downloadCaches};
    return selection;
}

} // namespace tessary
