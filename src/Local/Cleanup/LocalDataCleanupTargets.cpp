#include "LocalDataCleanupTargets.h"

#include "FileNameBytes.h"
#include "LocalDataCleanupPaths.h"
#include "LocalDataPaths.h"

#include <QSet>

namespace tessary {

namespace {

using Disposition = LocalDataCleanupDisposition;

QUrl fileURL(const QString &path)
{
    return fileURLOfPath(normalizedPath(path));
}

QUrl below(const QUrl &folder, const QString &relative)
{
    return fileURL(pathOfFileURL(folder) + u'/' + relative);
}

class TargetCollector {
public:
    explicit TargetCollector(LocalDataCleanupCategory category)
        : m_category(category)
    {}

    // The folder's entries; a folder that cannot be listed is recorded and counts as empty.
    QList<QUrl> childrenRecordingUnreadable(const QUrl &folder)
    {
        const std::optional<QList<QUrl>> children = directoryChildren(folder);
        if (!children) {
            recordUnreadable(fileURL(pathOfFileURL(folder)));
            return {};
        }
        if (children->isEmpty()) {
            if (const auto blocked = unreachableAncestor(pathOfFileURL(folder)))
                recordUnreadable(fileURL(*blocked));
        }
        return *children;
    }

    // The item when anything is there; a missing one that something blocks is recorded.
    std::optional<QUrl> existingItemRecordingUnreadable(const QUrl &item)
    {
        if (itemKind(pathOfFileURL(item)) != LocalDataItemKind::missing)
            return fileURL(pathOfFileURL(item));
        if (const auto blocked = unreachableAncestor(pathOfFileURL(item)))
            recordUnreadable(fileURL(*blocked));
        return std::nullopt;
    }

    // A place that counts as there unless it is certainly absent.
    static bool isPresent(const QUrl &item) { return itemKind(pathOfFileURL(item)) != LocalDataItemKind::missing; }

    void add(const QUrl &url, const QUrl &root, Disposition disposition, bool unlinksSymbolicLink,
             bool refusesWhileInUse = false)
    {
        const QUrl normalized = fileURL(pathOfFileURL(url));
        // The Ollama log sits in the runtimes' log folder when the stack root is the app's
        // own Runtimes folder: one file is one target, or it would be measured twice.
        if (m_targetURLs.contains(normalized))
            return;
        m_targetURLs.insert(normalized);
        m_result.targets.append(LocalDataCleanupTarget{m_category, normalized, fileURL(pathOfFileURL(root)),
                                                       disposition, unlinksSymbolicLink, refusesWhileInUse});
    }

    LocalDataCleanupTargets take() { return std::move(m_result); }

private:
    void recordUnreadable(const QUrl &folder)
    {
        if (!m_result.unreadableFolders.contains(folder))
            m_result.unreadableFolders.append(folder);
    }

    LocalDataCleanupCategory m_category;
    LocalDataCleanupTargets m_result;
    QSet<QUrl> m_targetURLs;
};

bool isStagingLeftover(const QString &name)
{
    return name.startsWith(removalStagingPrefix);
}

} // namespace

LocalDataCleanupTargets cleanupTargets(LocalDataCleanupCategory category, const LocalDataCleanupLocations &locations)
{
    const QUrl app = fileURL(pathOfFileURL(locations.applicationSupportRoot));
    const QUrl runtimes = below(app, QStringLiteral("Runtimes"));
    const QUrl environments = below(runtimes, QStringLiteral("environments"));
    TargetCollector collector(category);

    switch (category) {
    case LocalDataCleanupCategory::generatedImages:
        for (const QUrl &entry : collector.childrenRecordingUnreadable(below(app, QStringLiteral("Outputs")))) {
            const QString name = lastPathComponent(entry);
            const LocalDataItemKind kind = itemKind(pathOfFileURL(entry));
            // Gone since the listing: classifying it now would send step previews to the trash.
            if (kind == LocalDataItemKind::missing)
                continue;
            const bool stepPreviews = name.startsWith(u"steps_") && kind == LocalDataItemKind::directory;
            collector.add(entry, app,
                          stepPreviews || isStagingLeftover(name) ? Disposition::remove : Disposition::trash, true);
        }
        if (const auto gallery =
                collector.existingItemRecordingUnreadable(below(app, QStringLiteral("Images/Gallery"))))
            collector.add(*gallery, app, Disposition::trash, false);
        break;
    case LocalDataCleanupCategory::generatedVideos:
        if (const auto videos = collector.existingItemRecordingUnreadable(below(app, QStringLiteral("Videos"))))
            collector.add(*videos, app, Disposition::trash, false);
        break;
    case LocalDataCleanupCategory::logs:
        for (const QUrl &entry : collector.childrenRecordingUnreadable(below(runtimes, QStringLiteral("logs")))) {
            const bool isFile = itemKind(pathOfFileURL(entry)) == LocalDataItemKind::file;
            collector.add(entry, app, isFile ? Disposition::empty : Disposition::remove, true);
        }
        if (locations.ollamaLog && itemKind(pathOfFileURL(*locations.ollamaLog)) == LocalDataItemKind::file) {
            const QString log = normalizedPath(pathOfFileURL(*locations.ollamaLog));
            const QString aboveLogFolder = normalizedPath(log + QStringLiteral("/../.."));
            collector.add(*locations.ollamaLog, fileURL(aboveLogFolder), Disposition::empty, true);
        }
        break;
    case LocalDataCleanupCategory::downloadCaches: {
        const QUrl uvCache = below(runtimes, QStringLiteral("uv-cache"));
        if (TargetCollector::isPresent(uvCache))
            collector.add(uvCache, app, Disposition::remove, true);
        for (const QUrl &entry : collector.childrenRecordingUnreadable(runtimes)) {
            if (isStagingLeftover(lastPathComponent(entry)))
                collector.add(entry, app, Disposition::remove, true);
        }
        for (const QUrl &entry : collector.childrenRecordingUnreadable(environments)) {
            const QString name = lastPathComponent(entry);
            if (isStagingLeftover(name)
                || (name.startsWith(u'.') && (name.contains(u"-staging-") || name.contains(u"-backup-"))))
                collector.add(entry, app, Disposition::remove, true);
        }
        for (const QUrl &entry : collector.childrenRecordingUnreadable(locations.temporaryRoot)) {
            const QString name = lastPathComponent(entry);
            if (name.startsWith(u"tessary-uv.") || isStagingLeftover(name))
                collector.add(entry, locations.temporaryRoot, Disposition::remove, true);
        }
        break;
    }
    case LocalDataCleanupCategory::managedRuntimes:
        for (const QUrl &entry : collector.childrenRecordingUnreadable(environments)) {
            const QString name = lastPathComponent(entry);
            if (name == u"bridge" || name == u"image" || name == u"speech")
                collector.add(entry, app, Disposition::remove, true);
        }
        for (const QString &name : {QStringLiteral("python"), QStringLiteral("tools")}) {
            const QUrl place = below(runtimes, name);
            if (TargetCollector::isPresent(place))
                collector.add(place, app, Disposition::remove, true);
        }
        break;
    case LocalDataCleanupCategory::conversations:
    case LocalDataCleanupCategory::stories:
    case LocalDataCleanupCategory::promptLibrary:
        if (const auto store = collector.existingItemRecordingUnreadable(*locations.storeRoot(category)))
            collector.add(*store, app, Disposition::trash, false);
        break;
    case LocalDataCleanupCategory::settings:
        break; // reset by the cleanup workspace, not removed here
    case LocalDataCleanupCategory::legacyData: {
        if (!locations.legacyContainerRoot)
            break;
        const QUrl container = fileURL(pathOfFileURL(*locations.legacyContainerRoot));
        const QUrl oldApp = below(container, QStringLiteral("Data/Library/Application Support/Tessary"));
        for (const QUrl &entry : collector.childrenRecordingUnreadable(oldApp)) {
            const QString name = lastPathComponent(entry);
            const bool permanent = name == u"Runtimes" || isStagingLeftover(name);
            collector.add(entry, container, permanent ? Disposition::remove : Disposition::trash, false, permanent);
        }
        const QUrl preferences = below(container, QStringLiteral("Data/Library/Preferences"));
        for (const QString &name :
             {QStringLiteral("tessary.osx.plist"), QStringLiteral("tessary.osx.screenshot-fixtures.plist")}) {
            const QUrl file = below(preferences, name);
            if (TargetCollector::isPresent(file))
                collector.add(file, container, Disposition::trash, false);
        }
        break;
    }
    }
    return collector.take();
}

} // namespace tessary
