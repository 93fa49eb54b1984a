/*
 * Picks the stack's folder from stored settings and from what exists on disk. resolve first has
 * resolveBookmark turn stored bookmark data into a URL with access started, and a result there
 * ends the search. Without one, the saved path and the default folder are weighed against each
 * other with isValid. The caller takes over the started access and must end it.
 */
#include "StackRoot.h"

#include "ApplicationSupportDirectory.h"
#include "LocalFileURL.h"
#include "LocalModelStorageBookmarking.h"
#include "TessaryError.h"
#include "UserDefaults.h"

#include <QFileInfo>

namespace tessary::StackRoot {

namespace {

struct ResolvedBookmark {
    QUrl url;
    bool accessStarted = false;
    bool isStale = false;
};

std::optional<ResolvedBookmark> resolveBookmark(UserDefaults &defaults, LocalModelStorageBookmarking &bookmarks)
{
    const std::optional<QByteArray> data = defaults.dataForKey(bookmarkKey);
    if (!data)
        return std::nullopt;
    ResolvedStorageBookmark resolved;
    try {
        resolved = bookmarks.resolveBookmark(*data);
    } catch (...) {
        // Dropping data that cannot be resolved keeps the next start from failing on it again and
        // lets resolve go on to the saved path.
        defaults.removeObject(bookmarkKey);
        return std::nullopt;
    }
    const bool started = bookmarks.startAccessing(resolved.url);
    // A folder whose access could not be started still counts as resolved; the caller sees that
    // only in accessStarted.
    return ResolvedBookmark{resolved.url, started, resolved.isStale};
}

} // namespace

QUrl defaultFolder()
{
    return appendingPath(applicationSupportDirectory(), QStringLiteral("Runtimes"));
}

bool isValid(const QUrl &folder)
{
    const QString path = folder.toLocalFile();
    return QFileInfo::exists(path + QStringLiteral("/kelvo/kelvo.sh"))
           && QFileInfo::exists(path + QStringLiteral("/kelvo/server.py"));
}

Resolution resolve(UserDefaults &defaults, LocalModelStorageBookmarking &bookmarks, const QUrl &defaultFolder)
{
    if (const auto bookmark = resolveBookmark(defaults, bookmarks)) {
        Resolution resolution{bookmark->url, bookmark->accessStarted, std::nullopt};
        if (bookmark->isStale) {
            try {
                // When makeBookmark throws, the old data stays stored and the folder is still
                // returned, with only the message added.
                defaults.setData(bookmarkKey, bookmarks.makeBookmark(bookmark->url));
            } catch (...) {
                resolution.message =
                    QStringLiteral("Could not save repository access: ") + errorMessage(std::current_exception());
            }
        }
        return resolution;
    }

    const std::optional<QString> saved = defaults.stringForKey(savedPathKey);
    if (!saved)
        return {defaultFolder, false, std::nullopt};
    const QStringList earlierDefaults{expandingTilde(QStringLiteral("~/workspace/ai-stack")),
                                      expandingTilde(QStringLiteral("~/ai-stack"))};
    // Only existence is asked of the default folder here, not isValid.
    if (earlierDefaults.contains(*saved) && QFileInfo::exists(defaultFolder.toLocalFile()))
        return {defaultFolder, false, std::nullopt};
    const QUrl savedFolder = standardizedFileURL(*saved);
    if (isValid(savedFolder))
        return {savedFolder, false, std::nullopt};
    if (isValid(defaultFolder))
        return {defaultFolder, false, std::nullopt};
    // Neither folder holds both files, so the saved choice stands.
    return {savedFolder, false, std::nullopt};
}

} // namespace tessary::StackRoot
