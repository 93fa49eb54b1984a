/*
 * Resolves the model folder of each runtime and keeps it, with the state of the folders its
 * processes would use, in two observable maps. refresh is the central path: resolveLocation picks
 * the folder, effectiveAssignments derives the variables, and two setters publish what changed.
 * With a background inspector, inspectWithTimeout first publishes `checking`, then lets a pool
 * thread race a timer. Both outcomes compare the runtime's revision, which every refresh raises,
 * so an outdated answer is dropped. Access started on a chosen folder has to be stopped once on
 * each way out, or handed to a lease.
 */
#include "LocalModelStorageStore.h"

#include "ApplicationSupportDirectory.h"
#include "DetachedTask.h"
#include "DirectoryCreation.h"
#include "EventLoop.h"
#include "LocalFileURL.h"
#include "LocalModelStorageError.h"
#include "StorageProcessEnvironment.h"
#include "SystemLocalRuntimeEnvironment.h"
#include "SystemLocalStorageFilesystemInspector.h"
#include "UserDefaultsLocalModelStorageBookmarks.h"

#include <QDir>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <set>

namespace tessary {

namespace {

// Inspections of folders on slow or vanished volumes may block for a long time; they get
// threads of their own so nothing else waits behind them. Never destroyed: quitting must
// not wait for a stuck inspection.
QThreadPool *inspectionThreadPool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        // A store runs at most one inspection per runtime and there are four runtimes, so within
        // one store no inspection queues behind a stuck one.
        created->setMaxThreadCount(4);
        created->setExpiryTimeout(30000);
        return created;
    }();
    return pool;
}

using InspectionResults = QMap<QUrl, StorageDirectoryMetadata>;

// Both parameters are taken by value because the coroutine frame must own them while it is
// suspended; the caller has long returned by then.
QCoro::Task<> awaitInspectionResults(QFuture<InspectionResults> inspection,
                                     std::function<void(const InspectionResults &)> apply)
{
    const InspectionResults results = co_await inspection;
    apply(results);
}

} // namespace

LocalModelStorageStore::LocalModelStorageStore(
    std::shared_ptr<LocalModelStorageBookmarking> bookmarks,
    std::shared_ptr<const LocalStorageFilesystemInspecting> filesystem,
    std::shared_ptr<const LocalRuntimeEnvironmentProviding> runtimeEnvironment, QUrl homeDirectory,
    BackgroundInspector backgroundInspector, AsyncClock::Duration inspectionTimeout, AsyncClock &clock, QObject *parent)
    : QObject(parent)
    , m_bookmarks(std::move(bookmarks))
    , m_filesystem(std::move(filesystem))
    , m_runtimeEnvironment(std::move(runtimeEnvironment))
    , m_homeDirectory(standardizedFileURL(homeDirectory.toLocalFile()))
    , m_backgroundInspector(std::move(backgroundInspector))
    , m_inspectionTimeout(inspectionTimeout)
    , m_clock(clock)
{
    // While this flag is set, refresh records `checking` instead of touching the disk, so
    // construction cannot block on a slow volume.
    m_deferringInspection = bool(m_backgroundInspector);
    for (const LocalRuntimeID runtime : allCases<LocalRuntimeID>())
        refresh(runtime);
    m_deferringInspection = false;
    if (!m_backgroundInspector)
        return;
    for (const LocalRuntimeID runtime : allCases<LocalRuntimeID>()) {
        // The posted call may run after the store is gone; the QPointer is null then and the call
        // does nothing.
        postToEventLoop([store = QPointer(this), runtime] {
            if (store)
                store->inspectWithTimeout(runtime);
        });
    }
}

LocalModelStorageStore::~LocalModelStorageStore() = default;

std::unique_ptr<LocalModelStorageStore> LocalModelStorageStore::system(UserDefaults &defaults, QObject *parent)
{
    return std::make_unique<LocalModelStorageStore>(
        std::make_shared<UserDefaultsLocalModelStorageBookmarks>(defaults),
        std::make_shared<SystemLocalStorageFilesystemInspector>(), std::make_shared<SystemLocalRuntimeEnvironment>(),
        QUrl::fromLocalFile(QDir::homePath()),
        [](const QUrl &folder) { return SystemLocalStorageFilesystemInspector::inspect(folder.toLocalFile()); },
        defaultInspectionTimeout, SystemClock::shared(), parent);
}

// Answers from the recorded location, which may still read `checking` or lag behind the disk.
// Operations that act on the folder, such as reveal and prepareFolder, therefore inspect it again
// themselves.
StorageLocation LocalModelStorageStore::location(LocalRuntimeID runtime)
{
    if (const auto found = m_locations.constFind(runtime); found != m_locations.constEnd())
        return found.value();
    refresh(runtime);
    if (const auto found = m_locations.constFind(runtime); found != m_locations.constEnd())
        return found.value();
    return resolveLocation(runtime);
}

std::optional<QUrl> LocalModelStorageStore::imageHubCache() const
{
    const auto found = m_locations.constFind(LocalRuntimeID::imageDiffusers);
    // With an unresolved bookmark the recorded URL is only a remembered path or a placeholder, so
    // no cache folder may be derived from it.
    if (found == m_locations.constEnd() || found->preferenceIssue == StoragePreferenceIssue::bookmarkUnavailable)
        return std::nullopt;
    return hubCacheFolder(processEnvironment(found.value()), m_homeDirectory);
}

void LocalModelStorageStore::refresh(LocalRuntimeID runtime, bool accessHeld)
{
    // Raised before anything is resolved, so an inspection started earlier no longer matches and
    // cannot overwrite the result of this refresh.
    raiseRevision(runtime);
    StorageLocation resolved = resolveLocation(runtime);
    // Must come before the location is moved into setLocation. Both values are ready before either
    // is published, yet a slot called directly by locationsChanged still reads the previous
    // assignments.
    QList<EffectiveStorageAssignment> assignments = effectiveAssignments(resolved, accessHeld);
    setLocation(runtime, std::move(resolved));
    setEffectiveAssignments(runtime, std::move(assignments));
}

StorageDirectoryMetadata LocalModelStorageStore::inspectByRule(const QUrl &folder, bool chosen)
{
    if (m_deferringInspection)
        return StorageDirectoryMetadata::checking();
    // A refused access does not end the inspection; the folder is inspected anyway and its state
    // tells the outcome. Only access that did begin is stopped, which keeps the calls paired.
    const bool began = chosen && m_bookmarks->startAccessing(folder);
    StorageDirectoryMetadata metadata = m_filesystem->inspectDirectory(folder);
    if (began)
        m_bookmarks->stopAccessing(folder);
    return metadata;
}

// Tries the stored bookmark, then a stored path without bookmark data, then the first configured
// variable, then the platform default. A broken choice ends the search instead of falling through,
// so the models do not silently move to another folder. The configured assignments are recorded in
// every case, also when a choice wins.
StorageLocation LocalModelStorageStore::resolveLocation(LocalRuntimeID runtime)
{
    const QList<StorageAssignment> configured = readConfiguredAssignments(runtime, m_runtimeEnvironment->environment());
    const std::optional<QUrl> locator = m_bookmarks->locator(runtime);
    const std::optional<QByteArray> data = m_bookmarks->bookmarkData(runtime);

    StorageLocation location;
    location.runtime = runtime;
    location.configuredAssignments = configured;

    if (data) {
        location.source = StorageLocationSource::appPreference;
        ResolvedStorageBookmark resolved;
        try {
            resolved = m_bookmarks->resolveBookmark(*data);
        } catch (...) {
            // The remembered path is kept for display; without one a placeholder stands in.
            // Neither is inspected.
            location.url = locator ? *locator : placeholderFolder(runtime);
            location.metadata = StorageDirectoryMetadata::unavailable();
            location.preferenceIssue = StoragePreferenceIssue::bookmarkUnavailable;
            return location;
        }
        location.url = standardizedFileURL(resolved.url.toLocalFile());
        // A stale bookmark still names its folder, so it is renewed while access is open. If
        // renewal fails, the location stays usable and only carries an issue; unlike
        // `bookmarkUnavailable`, that issue does not stop reveal or accessLease.
        if (resolved.isStale) {
            const bool began = m_bookmarks->startAccessing(location.url);
            try {
                const QByteArray fresh = m_bookmarks->makeBookmark(location.url);
                m_bookmarks->setChoice(location.url, fresh, runtime);
            } catch (...) {
                location.preferenceIssue = StoragePreferenceIssue::staleBookmarkCouldNotBeRepaired;
            }
            if (began)
                m_bookmarks->stopAccessing(location.url);
        }
        location.metadata = inspectByRule(location.url, true);
        return location;
    }

    // A path without bookmark data is still a choice of the user, but nothing can grant access to
    // it, so it counts as unavailable.
    if (locator) {
        location.source = StorageLocationSource::appPreference;
        location.url = *locator;
        location.metadata = StorageDirectoryMetadata::unavailable();
        location.preferenceIssue = StoragePreferenceIssue::bookmarkUnavailable;
        return location;
    }

    if (!configured.isEmpty()) {
        location.source = StorageLocationSource::runtimeConfiguration;
        // Further configured folders do not show in the URL; validateLocation goes through them
        // before a launch.
        location.url = configured.first().url();
    } else {
        location.source = StorageLocationSource::platformDefault;
        location.url = platformDefaultFolder(runtime, m_homeDirectory, m_runtimeEnvironment->environment());
    }
    location.metadata = inspectByRule(location.url, false);
    return location;
}

QList<EffectiveStorageAssignment> LocalModelStorageStore::effectiveAssignments(const StorageLocation &location,
                                                                               bool accessHeld)
{
    const QMap<QString, QString> environment = processEnvironment(location);
    // A choice whose bookmark does not resolve grants no access, whatever its stored path holds.
    const bool unresolved = location.preferenceIssue == StoragePreferenceIssue::bookmarkUnavailable;
    // A configured or default folder needs no access, so it is usable at once. For a chosen
    // folder, `accessHeld` true also gives needsAccess false: usable, and nothing to stop here.
    // With `accessHeld` false, usable depends on startAccessing; if that refuses, every assignment
    // reads unavailable without being inspected.
    const bool needsAccess = location.source == StorageLocationSource::appPreference && !accessHeld;
    const bool began = needsAccess && !unresolved && m_bookmarks->startAccessing(location.url);
    const bool usable = !unresolved && (began || !needsAccess);

    QList<EffectiveStorageAssignment> assignments;
    for (const StorageAssignmentVariable variable : storageVariables(location.runtime)) {
        const auto value = environment.constFind(rawValue(variable));
        if (value == environment.constEnd())
            continue;
        StorageAssignment assignment = StorageAssignment::make(variable, value.value());
        StorageDirectoryMetadata metadata = StorageDirectoryMetadata::unavailable();
        // Only entries marked `checking` here are filled in later by applyInspectionResults; those
        // without access keep `unavailable`.
        if (usable)
            metadata = m_deferringInspection ? StorageDirectoryMetadata::checking()
                                             : m_filesystem->inspectDirectory(assignment.url());
        assignments.append({std::move(assignment), metadata});
    }
    if (began)
        m_bookmarks->stopAccessing(location.url);
    return assignments;
}

void LocalModelStorageStore::inspectWithTimeout(LocalRuntimeID runtime)
{
    if (!m_backgroundInspector) {
        refresh(runtime);
        return;
    }
    // The entry is removed when the pool thread returns, not at the time-out, so repeated rescans
    // of a stuck volume cannot occupy more threads.
    if (m_inspections.count(runtime))
        return; // the running inspection finishes it

    // This refresh publishes `checking` for the folders about to be inspected, and its effective
    // assignments supply the list of folders below.
    m_deferringInspection = true;
    refresh(runtime);
    m_deferringInspection = false;

    const auto found = m_locations.constFind(runtime);
    if (found == m_locations.constEnd() || found->preferenceIssue == StoragePreferenceIssue::bookmarkUnavailable)
        return;
    const StorageLocation location = found.value();
    // Taken after the refresh, so it includes that refresh's own raise. If the refresh goes from 4
    // to 5, 5 is captured; a folder chosen meanwhile makes it 6 and the results for 5 are dropped.
    const std::optional<quint64> captured = revision(runtime);

    // One access covers the whole inspection. It is remembered only if it began, so the
    // continuation knows whether there is something to stop.
    std::optional<QUrl> accessed;
    if (location.source == StorageLocationSource::appPreference && m_bookmarks->startAccessing(location.url))
        accessed = location.url;

    // A set, because an assignment often names the location's own folder, which then needs only
    // one inspection.
    std::set<QUrl> folders{location.url};
    for (const EffectiveStorageAssignment &effective : m_effectiveAssignmentStates.value(runtime)) {
        if (effective.metadata.state == StorageDirectoryState::checking)
            folders.insert(effective.assignment.url());
    }
    m_inspections.insert(runtime);

    // Copied so that the worker does not touch the store, which may be destroyed while a folder
    // still blocks.
    const BackgroundInspector inspector = m_backgroundInspector;
    QFuture<InspectionResults> inspection = QtConcurrent::run(inspectionThreadPool(), [inspector, folders] {
        InspectionResults results;
        for (const QUrl &folder : folders) {
            // Caught per folder, so one failure becomes one unavailable entry and the other
            // results survive.
            try {
                results.insert(folder, inspector(folder));
            } catch (...) {
                results.insert(folder, StorageDirectoryMetadata::unavailable());
            }
        }
        return results;
    });

    CancellationSource timeout;
    // The clock is passed as a plain pointer and must live until the sleep ends, even if the store
    // does not.
    startDetached(
        awaitInspectionTimeout(QPointer(this), runtime, captured, &m_clock, m_inspectionTimeout, timeout.token()));

    // Access started for the inspection stays open until the inspection has returned, also
    // when the time-out came first; the bookmarks outlive the store for that.
    std::shared_ptr<LocalModelStorageBookmarking> bookmarks = m_bookmarks;
    // Runs once the worker has returned, whether or not the time-out fired. Access is stopped
    // before the store is checked, because it has to be given back even when the store is gone.
    auto apply = [store = QPointer(this), runtime, captured, timeout, bookmarks,
                  accessed](const InspectionResults &results) {
        timeout.cancel();
        if (accessed)
            bookmarks->stopAccessing(*accessed);
        if (!store)
            return;
        // Removed before the results are applied, so slots that run on the change signals already
        // see the inspection as finished.
        store->m_inspections.erase(runtime);
        if (store->revision(runtime) == captured)
            store->applyInspectionResults(results, runtime);
    };
    startDetached(awaitInspectionResults(std::move(inspection), std::move(apply)));
}

QCoro::Task<> LocalModelStorageStore::awaitInspectionTimeout(QPointer<LocalModelStorageStore> store,
                                                             LocalRuntimeID runtime, std::optional<quint64> revision,
                                                             AsyncClock *clock, AsyncClock::Duration timeout,
                                                             CancellationToken cancellation)
{
    try {
        // Cancelling the token ends the sleep with CancelledError, the ordinary ending when the
        // folders answer in time.
        co_await clock->sleep(timeout, cancellation);
    } catch (const CancelledError &) {
        co_return; // the results came first
    }
    // A different revision means a refresh has replaced the states this time-out was guarding.
    if (!store || store->revision(runtime) != revision)
        co_return;
    // With no results, the location and every assignment still `checking` turn `unavailable`.
    // Raising the revision afterwards, say from 5 to 6, makes the late results captured at 5 fail
    // their comparison.
    store->applyInspectionResults({}, runtime);
    store->raiseRevision(runtime);
}

void LocalModelStorageStore::applyInspectionResults(const QMap<QUrl, StorageDirectoryMetadata> &results,
                                                    LocalRuntimeID runtime)
{
    const auto found = m_locations.constFind(runtime);
    if (found == m_locations.constEnd())
        return;
    // Works on copies, so the setters can compare old with new and signal only a real change. A
    // folder absent from the results counts as unavailable.
    StorageLocation location = found.value();
    location.metadata = results.value(location.url, StorageDirectoryMetadata::unavailable());
    QList<EffectiveStorageAssignment> assignments = m_effectiveAssignmentStates.value(runtime);
    for (EffectiveStorageAssignment &effective : assignments) {
        if (effective.metadata.state == StorageDirectoryState::checking)
            effective.metadata = results.value(effective.assignment.url(), StorageDirectoryMetadata::unavailable());
    }
    setLocation(runtime, std::move(location));
    setEffectiveAssignments(runtime, std::move(assignments));
}

void LocalModelStorageStore::chooseFolder(const QUrl &folder, LocalRuntimeID runtime)
{
    const QUrl chosen = standardizedFileURL(folder.toLocalFile());
    // A refusal is not an error here; the inspection below decides whether the folder can be used.
    const bool began = m_bookmarks->startAccessing(chosen);
    const auto endAccess = [&] {
        if (began)
            m_bookmarks->stopAccessing(chosen);
    };
    const StorageDirectoryMetadata metadata = m_filesystem->inspectDirectory(chosen);
    // Checked before anything is stored, so a rejected folder leaves the earlier choice in place.
    if (const auto error = LocalModelStorageError::forState(metadata.state)) {
        endAccess();
        throw *error;
    }
    QByteArray data;
    try {
        data = m_bookmarks->makeBookmark(chosen);
    } catch (...) {
        endAccess();
        throw;
    }
    // Reached only with a finished bookmark, so a failure in makeBookmark also leaves the earlier
    // choice alone.
    m_bookmarks->setChoice(chosen, data, runtime);
    // Passing `began` keeps effectiveAssignments from starting access a second time; if it is
    // false, that method tries for itself. The folders are inspected on the spot, even in a store
    // with a background inspector.
    refresh(runtime, began);
    endAccess();
}

void LocalModelStorageStore::resetChoice(LocalRuntimeID runtime)
{
    m_bookmarks->removeEntries(runtime);
    // With the entries gone, resolution falls to the environment or the platform default.
    refresh(runtime);
}

void LocalModelStorageStore::reveal(LocalRuntimeID runtime, LocalModelStorageRevealing &revealer)
{
    const StorageLocation current = location(runtime);
    if (current.preferenceIssue == StoragePreferenceIssue::bookmarkUnavailable)
        throw LocalModelStorageError(LocalModelStorageError::Case::explicitBookmarkUnavailable);
    bool began = false;
    if (current.source == StorageLocationSource::appPreference) {
        began = m_bookmarks->startAccessing(current.url);
        if (!began)
            throw LocalModelStorageError(LocalModelStorageError::Case::securityScopeDenied);
    }
    try {
        // Inspected afresh, since the recorded state may be old or still `checking`. Errors from
        // here and from the revealer both pass through the catch, which ends the access.
        const StorageDirectoryMetadata metadata = m_filesystem->inspectDirectory(current.url);
        if (const auto error = LocalModelStorageError::forState(metadata.state))
            throw *error;
        revealer.reveal(current.url);
    } catch (...) {
        if (began)
            m_bookmarks->stopAccessing(current.url);
        throw;
    }
    if (began)
        m_bookmarks->stopAccessing(current.url);
}

void LocalModelStorageStore::prepareFolder(LocalRuntimeID runtime)
{
    const StorageLocation current = location(runtime);
    if (current.source != StorageLocationSource::platformDefault)
        return;
    // Only a missing folder is created; a path in any other state is left as it is, and no error
    // is raised for it.
    if (m_filesystem->inspectDirectory(current.url).state != StorageDirectoryState::missing)
        return;
    createDirectoryWithIntermediates(current.url.toLocalFile());
    // Publishes the new state; if creation throws, the recorded one stays.
    refresh(runtime);
}

LocalModelStorageStore::AccessGrant LocalModelStorageStore::accessLease(LocalRuntimeID runtime)
{
    const StorageLocation current = location(runtime);
    if (current.preferenceIssue == StoragePreferenceIssue::bookmarkUnavailable)
        throw LocalModelStorageError(LocalModelStorageError::Case::explicitBookmarkUnavailable);
    // Stays null for a configured or default folder, so callers must expect a grant without a
    // lease.
    std::shared_ptr<ManagedProcessAccessLease> lease;
    if (current.source == StorageLocationSource::appPreference) {
        if (!m_bookmarks->startAccessing(current.url))
            throw LocalModelStorageError(LocalModelStorageError::Case::securityScopeDenied);
        // The release action holds the bookmarks and the folder, not the store, so access can
        // still be closed after the store is destroyed.
        lease = std::make_shared<ManagedProcessAccessLease>(
            [bookmarks = m_bookmarks, folder = current.url] { bookmarks->stopAccessing(folder); });
    }
    try {
        // Validated while access is open, because the inspection may depend on it. On failure the
        // release action is run at once, before the error reaches the caller.
        validateLocation(current);
    } catch (...) {
        if (lease) {
            if (auto action = lease->takeReleaseAction())
                action();
        }
        throw;
    }
    return {processEnvironment(current), std::move(lease)};
}

// Throws for the first folder that is not available. A chosen or default location has one folder
// to check; a configured one can have several.
void LocalModelStorageStore::validateLocation(const StorageLocation &location) const
{
    QList<QUrl> folders;
    if (location.source == StorageLocationSource::runtimeConfiguration) {
        std::optional<StorageAssignmentVariable> root;
        if (location.runtime == LocalRuntimeID::imageDiffusers)
            root = StorageAssignmentVariable::tessaryImageModels;
        else if (location.runtime == LocalRuntimeID::speech)
            root = StorageAssignmentVariable::tessarySpeechModels;
        for (const StorageAssignment &assignment : location.configuredAssignments) {
            // For the image and speech runtimes their root variable, when set, replaces all
            // others. Given a cache, the root and another cache, only the root is checked; without
            // the root, both caches are.
            if (root && assignment.variable() == *root) {
                folders = {assignment.url()};
                break;
            }
            folders.append(assignment.url());
        }
    } else {
        folders.append(location.url);
    }

    std::set<QString> inspected;
    for (const QUrl &folder : folders) {
        const QUrl standardized = standardizedFileURL(folder.toLocalFile());
        // Two variables may name the same folder; it is inspected once.
        if (!inspected.insert(standardized.toLocalFile()).second)
            continue;
        const StorageDirectoryMetadata metadata = m_filesystem->inspectDirectory(standardized);
        if (const auto error = LocalModelStorageError::forState(metadata.state))
            throw *error;
    }
}

void LocalModelStorageStore::setLocation(LocalRuntimeID runtime, StorageLocation location)
{
    const auto found = m_locations.constFind(runtime);
    // An unchanged location is neither stored nor announced, so repeated refreshes stay quiet.
    if (found != m_locations.constEnd() && found.value() == location)
        return;
    m_locations.insert(runtime, std::move(location));
    Q_EMIT locationsChanged();
}

void LocalModelStorageStore::setEffectiveAssignments(LocalRuntimeID runtime,
                                                     QList<EffectiveStorageAssignment> assignments)
{
    const auto found = m_effectiveAssignmentStates.constFind(runtime);
    // A first empty list is still recorded and announced, since a runtime without an entry differs
    // from one with no assignments.
    if (found != m_effectiveAssignmentStates.constEnd() && found.value() == assignments)
        return;
    m_effectiveAssignmentStates.insert(runtime, std::move(assignments));
    Q_EMIT effectiveAssignmentStatesChanged();
}

std::optional<quint64> LocalModelStorageStore::revision(LocalRuntimeID runtime) const
{
    const auto found = m_inspectionRevisions.find(runtime);
    if (found == m_inspectionRevisions.end())
        return std::nullopt;
    return found->second;
}

void LocalModelStorageStore::raiseRevision(LocalRuntimeID runtime)
{
    // A new entry starts at zero, so the first refresh gives revision 1.
    ++m_inspectionRevisions[runtime];
}

QUrl LocalModelStorageStore::placeholderFolder(LocalRuntimeID runtime) const
{
    // For the speech runtime this ends in `Unavailable/speech`. It only fills the URL of an
    // unresolved choice, and nothing here creates it.
    return appendingPath(applicationSupportDirectory(), QStringLiteral("Unavailable/") + rawValue(runtime));
}

} // namespace tessary
