/*
 * Lists, measures and removes the app's local data, and words the outcome for the status line. A
 * generation number ties the two flows together: each measurement raises it before starting and a
 * cleanup raises it too, so a late result with an older number is dropped. The cleanup goes from a
 * guarded entry point into a coroutine body that gathers the folders to keep, stops work and
 * services, has stores held, removes files in the background, clears stores and settings through
 * the workspace, then reports and measures again. Stopping must come before removal, since a
 * failure there ends the run with nothing removed.
 */
#include "StackViewModel.h"

#include "FileNameBytes.h"
#include "LocalDataCleanupWorkspace.h"
#include "LocalFileURL.h"
#include "LocalModelStorageStore.h"
#include "StackError.h"
#include "TessaryError.h"
#include "fileByteCountText.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <array>

namespace tessary {

namespace {

using Category = LocalDataCleanupCategory;

// Fixes the order of the runtimes wherever folders are gathered. The first runtime found at a
// shared folder opens its entry and decides its availability, so reordering can change what is
// shown.
constexpr std::array runtimeOrder{LocalRuntimeID::ollama, LocalRuntimeID::huggingFaceMLX,
                                  LocalRuntimeID::imageDiffusers, LocalRuntimeID::speech};

QString itemCount(int count)
{
    return count == 1 ? QStringLiteral("1 item") : QString::number(count) + QStringLiteral(" items");
}

QString logFileCount(int count)
{
    return count == 1 ? QStringLiteral("1 log file") : QString::number(count) + QStringLiteral(" log files");
}

QString lastComponent(const QUrl &url)
{
    // QFileInfo gives an empty file name for a path ending in a slash, such as "/data/models/" or
    // "/". The whole path is used then, so a message does not name nothing.
    const QString path = pathOfFileURL(url);
    const QString name = QFileInfo(path).fileName();
    return displayedFileName(name.isEmpty() ? path : name);
}

// The categories in the order the sheet and the summary give them.
QList<Category> inOrder(const QSet<Category> &categories)
{
    QList<Category> ordered;
    // A QSet iterates in no defined order, so the walk goes over the full list of categories and
    // picks those contained. Equal sets therefore give the same order on each run.
    for (const Category category : allCases<Category>()) {
        if (categories.contains(category))
            ordered.append(category);
    }
    return ordered;
}

// A store that refused to be emptied, named by its folder.
LocalDataCleanupFailure notCleared(Category category, const LocalDataCleanupLocations &locations, QString reason)
{
    // A category without a store folder falls back to its title, so the failure still has a name
    // to show.
    const std::optional<QUrl> store = locations.storeRoot(category);
    return {category, store ? lastComponent(*store) : categoryTitle(category),
            LocalDataCleanupFailure::Reason::notCleared, std::move(reason)};
}

} // namespace

void StackViewModel::setCleanupWorkspace(std::shared_ptr<LocalDataCleanupWorkspace> workspace)
{
    m_cleanupWorkspace = std::move(workspace);
    Q_EMIT cleanupWorkspaceChanged();
}

QList<LocalDataCleanupCategory> StackViewModel::cleanupCategories() const
{
    // Both conditions are read at each call. The legacy flag is kept apart from the measured
    // sizes, so emptying the measurement at the start of a cleanup does not drop that row from the
    // list.
    QList<Category> listed;
    for (const Category category : allCases<Category>()) {
        if (category == Category::settings && !m_cleanupWorkspace)
            continue;
        if (category == Category::legacyData && !m_legacyDataIsPresent)
            continue;
        listed.append(category);
    }
    return listed;
}

// Groups runtimes by folder. If Ollama and the image runtime both point at /srv/models, the result
// is one entry with two runtimes, and its availability comes from Ollama, which is first in the
// order.
QList<KeptModelFolder> StackViewModel::keptModelFolders()
{
    QList<KeptModelFolder> folders;
    for (const LocalRuntimeID runtime : runtimeOrder) {
        const StorageLocation location = m_configuration.modelStorage->location(runtime);
        // Speech here is espeak-ng, which keeps nothing in its default place; a folder chosen
        // for it is kept like any other.
        if (runtime == LocalRuntimeID::speech && location.source == StorageLocationSource::platformDefault)
            continue;
        // Standardized before comparing, so that two spellings of one path which standardize alike
        // share an entry.
        const QUrl url = standardizedFileURL(location.url.toLocalFile());
        const auto same = std::find_if(folders.begin(), folders.end(),
                                       [&url](const KeptModelFolder &folder) { return folder.url == url; });
        if (same != folders.end())
            same->runtimes.append(runtime);
        else
            folders.append({url, {runtime}, location.metadata.state == StorageDirectoryState::available});
    }
    return folders;
}

QList<QUrl> StackViewModel::runtimeModelFolders(LocalRuntimeID runtime)
{
    // The current location comes first, then the folders of the effective assignments. Nothing is
    // deduplicated, so a folder may appear twice; without assignments the list holds just the
    // location.
    QList<QUrl> folders{m_configuration.modelStorage->location(runtime).url};
    for (const EffectiveStorageAssignment &effective :
         m_configuration.modelStorage->effectiveAssignmentStates().value(runtime))
        folders.append(effective.assignment.url());
    return folders;
}

QList<QUrl> StackViewModel::modelFoldersToKeep()
{
    QList<QUrl> folders;
    for (const LocalRuntimeID runtime : runtimeOrder)
        folders += runtimeModelFolders(runtime);
    // The two bridge folders come from the last health check and may be absent. A caller that
    // needs them has to ask while that health still describes the answering bridge.
    for (const std::optional<QUrl> &cache :
         {m_configuration.modelStorage->imageHubCache(), m_health.bridgeImageModelRoot, m_health.bridgeImageHubCache}) {
        if (cache)
            folders.append(*cache);
    }
    // The runtimes' own model caches, wherever the settings point.
    folders.append(appendingPath(QUrl::fromLocalFile(QDir::homePath()), QStringLiteral(".ollama")));
    // On Linux this is ~/.cache/mflux unless XDG_CACHE_HOME names another cache folder.
    folders.append(
        appendingPath(QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)),
                      QStringLiteral("mflux")));
    return folders;
}

LocalDataCleanupLocations StackViewModel::effectiveLocalDataLocations() const
{
    // Configured locations win. Otherwise they are derived from the stack root at each call, so
    // they follow a change of the root.
    return m_configuration.localDataLocations ? *m_configuration.localDataLocations
                                              : LocalDataCleanupLocations::standard(m_stackRoot);
}

void StackViewModel::raiseMeasurementGeneration()
{
    // Makes any measurement still awaited stale: it compares the number it started with against
    // this one before it stores anything.
    ++m_localDataMeasurementGeneration;
    Q_EMIT localDataMeasurementGenerationChanged();
}

void StackViewModel::setLocalDataMeasurementResult(LocalDataCleanupMeasurement measurement)
{
    // The sizes are copied out before the measurement is moved from; the other order would read a
    // moved-from object.
    assign(m_localDataSizes, measurement.sizes, &StackViewModel::localDataSizesChanged);
    assign(m_localDataMeasurement, std::move(measurement), &StackViewModel::localDataMeasurementChanged);
}

void StackViewModel::setLegacyDataIsPresent(bool present)
{
    assign(m_legacyDataIsPresent, present, &StackViewModel::legacyDataIsPresentChanged);
}

QCoro::Task<> StackViewModel::measureLocalData()
{
    // Holds the view model alive while the coroutine is suspended, as the caller may let go of it
    // before the measurement ends.
    const auto self = shared_from_this();
    LocalDataCleanupLocations locations = effectiveLocalDataLocations();
    QList<QUrl> kept = modelFoldersToKeep();
    raiseMeasurementGeneration();
    // Remembered after the raise, so it names this run. If this run has 7 and a second measurement
    // raises the number to 8, the result of 7 is discarded when it arrives.
    const qint64 generation = m_localDataMeasurementGeneration;
    const std::optional<LocalDataCleanupMeasurement> measured =
        co_await m_localDataMeasurer->measure(std::move(locations), std::move(kept));
    // Overtaken by a newer measurement or a cleanup run.
    if (!measured || m_localDataMeasurementGeneration != generation)
        co_return;
    // Earlier versions can leave files, which the measurement finds, or preferences, which only
    // the workspace can report. Either one makes the category appear.
    const bool legacy = measured->presentCategories.contains(Category::legacyData)
                        || (m_cleanupWorkspace && m_cleanupWorkspace->legacyPreferencesArePresent());
    setLocalDataMeasurementResult(*measured);
    setLegacyDataIsPresent(legacy);
}

void StackViewModel::cleanUpLocalData(QSet<LocalDataCleanupCategory> categories)
{
    // Checked here although beginOperation refuses as well: the steps below already drop the
    // running measurement and empty the sizes, which a refused call must not do.
    if (m_isWorking || categories.isEmpty())
        return;
    // A measurement still running is dropped, and the sheet shows nothing measured meanwhile.
    raiseMeasurementGeneration();
    m_localDataMeasurer->abandon();
    setLocalDataMeasurementResult({});
    // The body takes the set by value, so its coroutine frame owns a copy that lasts across every
    // suspension.
    beginOperation(
        QStringLiteral("Cleaning up local data…"), true,
        [chosen = std::move(categories)](std::shared_ptr<StackViewModel> self) { return self->cleanUpBody(chosen); });
}

QCoro::Task<> StackViewModel::cleanUpBody(QSet<LocalDataCleanupCategory> chosen)
{
    // Tests what the user chose, not what is left after refusals. The reference stays valid
    // because the parameter lives in the coroutine frame.
    const auto has = [&chosen](Category category) { return chosen.contains(category); };
    // A copy of the pointer, so the run keeps one workspace from start to end even if another is
    // set while it is suspended.
    const std::shared_ptr<LocalDataCleanupWorkspace> workspace = m_cleanupWorkspace;
    co_await refresh();
    // Taken while the bridge still reports its image folders.
    QList<QUrl> kept = modelFoldersToKeep();

    bool bridgeWasRunning = false;
    // C++ allows no co_await inside a catch handler, so the error text is carried out of it and
    // the awaiting steps follow after the block.
    std::optional<QString> failure;
    try {
        // Comes before anything is stopped, so a run that cannot clear settings leaves work and
        // services as they were. It also means that settings imply a workspace in the rest of the
        // body.
        if (has(Category::settings) && !workspace)
            throw StackError::commandFailed(
                QStringLiteral("Settings and saved keys cannot be cleared here. Nothing was removed."));
        if (workspace) {
            workspace->stopActiveWork();
            // Before the bridge goes: a local stop it has not confirmed yet never would be.
            co_await waitForStoppedWork(workspace);
        }
        // Other selections leave the bridge running, and bridgeWasRunning then stays false, so
        // nothing is restarted at the end.
        if (has(Category::generatedImages) || has(Category::managedRuntimes)) {
            const BridgeStopOutcome outcome = co_await stopManagedBridgeAndWait();
            if (outcome == BridgeStopOutcome::managedStillAnswering)
                throw StackError::commandFailed(QStringLiteral(
                    "The managed bridge is still shutting down. Nothing was removed; try again in a moment."));
            // A bridge the app did not start is left alone.
            bridgeWasRunning = outcome == BridgeStopOutcome::stopped;
        }
        if (has(Category::managedRuntimes))
            co_await runRuntimeScript(QStringLiteral("stop-speech"), std::nullopt, {});
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (failure) {
        // Nothing was removed.
        fail(*failure);
        // Released before the refresh and the measurement, so a new operation need not wait for
        // them. The measurement is needed because the entry point emptied the sizes.
        setWorking(false);
        co_await refresh();
        if (has(Category::managedRuntimes))
            bumpLocalImageModelsRevision();
        co_await measureLocalData();
        co_return;
    }

    // A category whose store refuses to be emptied keeps everything of it, or the store would
    // go on listing what went and write it back with its next save.
    const LocalDataCleanupLocations locations = effectiveLocalDataLocations();
    // Starts as the whole choice and loses each category whose store refuses. With images and logs
    // chosen and images refused, only logs go on to the removal.
    QSet<Category> removing = chosen;
    QList<LocalDataCleanupFailure> refused;
    if (workspace) {
        const QHash<Category, QString> refusals = workspace->storesRefusingClear(chosen);
        for (const Category category : inOrder(chosen)) {
            if (!refusals.contains(category))
                continue;
            removing.remove(category);
            refused.append(notCleared(category, locations, refusals.value(category)));
        }
        // Taken with the check, before anything runs: work begun while the folders go would
        // write into them.
        if (!removing.isEmpty())
            workspace->holdStores(removing);
    }

    // Gathered a second time because a model folder can be chosen while an operation runs. Adding
    // to the first list protects both the new folder and those the bridge reported before it
    // stopped.
    kept += modelFoldersToKeep();
    // Named before it is awaited: g++ 12 destroys the arguments of a coroutine called inside co_await twice.
    QCoro::Task<LocalDataCleanupResult> removal =
        performLocalDataCleanupInBackground(LocalDataCleanupSelection{removing}, locations, kept,
                                            m_configuration.localDataTrash, *m_configuration.localDataProbes);
    LocalDataCleanupResult result = co_await std::move(removal);
    // Refusals go in front, since the summary spells out just the first three failures.
    result.failures = refused + result.failures;

    if (workspace) {
        // Stores that were held but whose category the removal did not report as cleared are let
        // go again. With images and logs held and only images cleared, logs is released.
        if (const QSet<Category> kept = removing - result.clearedStores; !kept.isEmpty())
            workspace->releaseStores(kept);
        QHash<Category, QString> unclear = workspace->clearStores(result.clearedStores);
        if (!unclear.isEmpty()) {
            // Work a store still had: stopped again, then emptied once more.
            workspace->stopActiveWork();
            co_await waitForStoppedWork(workspace);
            const QList<Category> again = unclear.keys();
            unclear = workspace->clearStores(QSet<Category>(again.begin(), again.end()));
        }
        // Still refusing after the second try: taken out of the cleared stores and reported with
        // the store's reason. There is no third attempt.
        for (const Category category : inOrder(QSet<Category>(unclear.keyBegin(), unclear.keyEnd()))) {
            result.clearedStores.remove(category);
            result.failures.append(notCleared(category, locations, unclear.value(category)));
        }
        if (has(Category::logs)) {
            co_await workspace->clearNetworkCaches();
            result.clearedNetworkCaches = true;
        }
        if (has(Category::legacyData) && workspace->legacyPreferencesArePresent()) {
            workspace->removeLegacyPreferences();
            // Asked again instead of assumed, so the summary claims the removal only when the
            // preferences are really gone.
            result.removedLegacyPreferences = !workspace->legacyPreferencesArePresent();
            if (!result.removedLegacyPreferences)
                result.failures.append({Category::legacyData, QStringLiteral("preferences from earlier versions"),
                                        LocalDataCleanupFailure::Reason::couldNotDelete});
        }
        if (has(Category::settings)) {
            const QStringList left = co_await workspace->deleteSavedKeys();
            for (const QString &name : left)
                result.failures.append({Category::settings, QStringLiteral("Keyring item ") + name,
                                        LocalDataCleanupFailure::Reason::couldNotDelete});
            releaseAllStorageAccess();
            workspace->resetPreferences();
            // Set even when some keys were left. Their failures make the summary choose the
            // sentence about keys still in the keyring.
            result.removedSettings = true;
        }
    }

    // Counts each run that got as far as removal, with or without failures. Runs ended by the
    // stopping phase do not reach it.
    ++m_localDataCleanupRevision;
    Q_EMIT localDataCleanupRevisionChanged();
    // Built before the restart, whose outcome is appended as a further sentence.
    QString summary = cleanupSummary(result);
    setLastOperationFailed(!result.failures.isEmpty());

    bool restarted = false;
    // No restart after removing settings, as that run ends by quitting. After removing the managed
    // runtimes the bridge is not started either, and the text says so.
    if (!has(Category::settings) && bridgeWasRunning) {
        if (has(Category::managedRuntimes)) {
            summary += QStringLiteral(" The local bridge is stopped; reinstall local runtimes to use it again.");
        } else {
            try {
                restarted = co_await startManagedBridge();
                if (restarted)
                    summary += QStringLiteral(" The local bridge was restarted.");
            } catch (...) {
                // A failed restart is added to the summary and marks the operation as failed, but
                // the rest of the run still happens.
                summary +=
                    QStringLiteral(" The local bridge could not restart: ") + errorMessage(std::current_exception());
                setLastOperationFailed(true);
            }
        }
    }
    setMessage(summary);
    setWorking(false);

    if (has(Category::settings) && workspace) {
        workspace->quit(summary);
        co_return;
    }
    co_await refresh();
    if (restarted || has(Category::managedRuntimes))
        bumpLocalImageModelsRevision();
    co_await measureLocalData();
}

QCoro::Task<> StackViewModel::waitForStoppedWork(std::shared_ptr<LocalDataCleanupWorkspace> workspace)
{
    // Within a bound: a stop never confirmed leaves its store refusing, which the run reports.
    const AsyncClock::Duration deadline = m_configuration.clock->now() + m_configuration.stoppedWorkWait;
    // Asks before the first sleep, so stopped work costs no delay. With the default 250 ms
    // interval and 10 s bound it sleeps about 40 times at most, then returns without saying
    // whether the work ended.
    while (!workspace->activeWorkHasStopped() && m_configuration.clock->now() < deadline)
        co_await sleep(m_configuration.bridgeShutdownPollInterval);
}

QString StackViewModel::cleanupSummary(const LocalDataCleanupResult &result)
{
    QStringList sentences;
    if (result.trashedItems > 0)
        sentences.append(QStringLiteral("Moved ") + itemCount(result.trashedItems) + QStringLiteral(" (")
                         + fileByteCountText(result.trashedBytes) + QStringLiteral(") to the Trash."));
    if (result.deletedItems > 0)
        sentences.append(QStringLiteral("Deleted ") + itemCount(result.deletedItems) + QStringLiteral(" (")
                         + fileByteCountText(result.deletedBytes) + QStringLiteral(") permanently."));
    if (result.emptiedItems > 0)
        sentences.append(QStringLiteral("Emptied ") + logFileCount(result.emptiedItems) + QStringLiteral(" (")
                         + fileByteCountText(result.emptiedBytes) + QStringLiteral(")."));
    if (result.removedSettings)
        sentences.append(result.hasSettingsFailure()
                             ? QStringLiteral("Removed settings. Some saved keys could not be deleted and are still "
                                              "in the keyring; remove them in Passwords and Keys.")
                             : QStringLiteral("Removed saved keys and settings."));
    if (result.removedLegacyPreferences)
        sentences.append(QStringLiteral("Moved preferences from earlier versions to the Trash."));
    if (result.clearedNetworkCaches)
        sentences.append(QStringLiteral("Cleared the network cache and cookies."));
    // Said only when no step reported anything. A run that merely skipped a model folder or failed
    // on an item gets those sentences instead.
    if (sentences.isEmpty() && result.failures.isEmpty() && result.skippedModelFolders.isEmpty())
        sentences.append(QStringLiteral("Nothing needed cleaning up."));
    if (!result.skippedModelFolders.isEmpty()) {
        QStringList names;
        for (const QUrl &folder : result.skippedModelFolders)
            names.append(lastComponent(folder));
        const QString joined = names.join(QStringLiteral(", "));
        sentences.append(names.size() == 1
                             ? QStringLiteral("Kept 1 item because it overlaps a model folder: ") + joined + u'.'
                             : QStringLiteral("Kept ") + QString::number(names.size())
                                   + QStringLiteral(" items because they overlap a model folder: ") + joined + u'.');
    }
    if (!result.failures.isEmpty()) {
        QStringList texts;
        // Five failures give "Could not remove 5 items:" with three names and then ", …"; the
        // count is always the full one.
        for (const LocalDataCleanupFailure &failure : result.failures.first(qMin(result.failures.size(), 3)))
            texts.append(cleanupFailureText(failure));
        sentences.append(QStringLiteral("Could not remove ") + itemCount(int(result.failures.size()))
                         + QStringLiteral(": ") + texts.join(QStringLiteral(", "))
                         + (result.failures.size() > 3 ? QStringLiteral(", …") : QString()) + u'.');
    }
    return sentences.join(u' ');
}

QString StackViewModel::cleanupFailureText(const LocalDataCleanupFailure &failure)
{
    using Reason = LocalDataCleanupFailure::Reason;
    // A name that is not UTF-8 as the file system has it, each such byte as "\xNN".
    const QString name = displayedFileName(failure.name);
    // There is no default label, so a compiler that checks switches over enums can point out a
    // reason added later. The return after the switch covers values outside the list.
    switch (failure.reason) {
    case Reason::couldNotMoveToTrash:
        return name + QStringLiteral(" (could not move to the Trash)");
    case Reason::couldNotDelete:
        return name;
    case Reason::symbolicLinkInPath:
        return name + QStringLiteral(" (a symbolic link is in its path)");
    case Reason::outsideAppFolder:
        return name + QStringLiteral(" (outside the app’s folders)");
    case Reason::couldNotRead:
        return name + QStringLiteral(" (could not be read)");
    case Reason::inUse:
        return name + QStringLiteral(" (in use by a running process)");
    case Reason::notCleared: {
        // Trimmed first so that a full stop before trailing blanks is found. "Still saving. "
        // becomes "(Still saving)", and an empty detail leaves the bare name without brackets.
        QString reason = failure.detail.trimmed();
        if (reason.endsWith(u'.'))
            reason.chop(1);
        return reason.isEmpty() ? name : name + QStringLiteral(" (") + reason + u')';
    }
    }
    return name;
}

} // namespace tessary
