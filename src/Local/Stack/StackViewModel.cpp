/*
 * Drives the local stack: it holds the last health reading, a working flag, a status message and
 * the storage leases, and runs a bash script through the launcher to install, start and stop the
 * bridge. make fills gaps in the configuration before the constructor resolves the stack root.
 * Commands such as restartBridge pass through beginOperation, which refuses a second one while
 * m_isWorking is set. Their bodies use startManagedBridge and stopManagedBridgeAndWait, which
 * judge the bridge by m_health, so a refresh has to come before a decision that needs a current
 * reading.
 */
#include "StackViewModel.h"

#include "ApplicationSupportDirectory.h"
#include "DetachedTask.h"
#include "DirectoryCreation.h"
#include "LocalFileURL.h"
#include "LocalModelStorageStore.h"
#include "ManagedProcessLaunching.h"
#include "RuntimeLocations.h"
#include "StackError.h"
#include "StackRoot.h"
#include "TessaryError.h"
#include "UserDefaultsLocalModelStorageBookmarks.h"

#include <QFileInfo>

namespace tessary {

namespace {

// The same path that StackRoot::defaultFolder gives, but fixed: runtimes stay here even when the
// stack root is another folder.
QUrl runtimesFolder()
{
    return appendingPath(applicationSupportDirectory(), QStringLiteral("Runtimes"));
}

// What the speech server needs beside the Python it is started with: on Linux the Debian
// package espeak-ng, which the runtime script's "speech" links into the speech environment.
bool speechServerPackagesArePresent()
{
    return isExecutableFile(
        appendingPath(runtimesFolder(), QStringLiteral("environments/speech/bin/espeak-ng")).toLocalFile());
}

} // namespace

// Fills only what the caller left unset, so a test can put in its own clock, probes or bookmarks.
// The result is a shared_ptr because the coroutines call shared_from_this, which needs an object
// already owned by one.
std::shared_ptr<StackViewModel> StackViewModel::make(Configuration configuration)
{
    // defaults is the one entry checked instead of filled; the storage and bookmark fallbacks
    // below dereference it.
    Q_ASSERT(configuration.defaults);
    if (!configuration.modelStorage)
        configuration.modelStorage = LocalModelStorageStore::system(*configuration.defaults);
    if (!configuration.bookmarks)
        configuration.bookmarks = std::make_shared<UserDefaultsLocalModelStorageBookmarks>(*configuration.defaults);
    if (!configuration.bridgeRuntimeIsInstalled)
        configuration.bridgeRuntimeIsInstalled = [] { return isExecutableFile(bridgeProgramURL().toLocalFile()); };
    if (!configuration.speechRuntimeLooksValid)
        configuration.speechRuntimeLooksValid = [] { return isExecutableFile(speechPythonURL().toLocalFile()); };
    if (!configuration.speechServerPackagesLookPresent)
        configuration.speechServerPackagesLookPresent = [] { return speechServerPackagesArePresent(); };
    if (configuration.resourceFolders.isEmpty())
        configuration.resourceFolders = applicationResourceFolders();
    if (configuration.defaultStackRoot.isEmpty())
        configuration.defaultStackRoot = StackRoot::defaultFolder();
    if (!configuration.clock)
        configuration.clock = &SystemClock::shared();
    if (!configuration.imageRuntimeIsInstalled)
        configuration.imageRuntimeIsInstalled = [](const QUrl &stackRoot) {
            return imageRuntimeIsInstalled(stackRoot);
        };
    if (!configuration.locateOllamaExecutable)
        configuration.locateOllamaExecutable = [] { return locateOllamaExecutable(); };
    if (configuration.speechLogFolder.isEmpty())
        configuration.speechLogFolder = appendingPath(runtimesFolder(), QStringLiteral("logs"));
    if (!configuration.localDataTrash.moveToTrash)
        configuration.localDataTrash = LocalDataTrash::system();
    if (!configuration.localDataMeasurer)
        configuration.localDataMeasurer = [](const LocalDataCleanupLocations &locations, const QList<QUrl> &kept,
                                             const CancellationToken &cancellation) {
            return tessary::measureLocalData(locations, kept, cancellation);
        };
    if (!configuration.localDataProbes)
        configuration.localDataProbes = LocalDataCleanupProbes::system();
    return std::shared_ptr<StackViewModel>(new StackViewModel(std::move(configuration)));
}

// The measurer reads m_configuration, since the parameter has been moved from by then. Members are
// initialised in declaration order, so m_configuration has to stay declared before
// m_localDataMeasurer.
StackViewModel::StackViewModel(Configuration configuration)
    : m_configuration(std::move(configuration))
    , m_localDataMeasurer(std::make_unique<LocalDataCleanupMeasurer>(m_configuration.localDataMeasurer))
{
    const StackRoot::Resolution root =
        StackRoot::resolve(*m_configuration.defaults, *m_configuration.bookmarks, m_configuration.defaultStackRoot);
    // Written straight to the fields without signals: nothing can be connected to this object
    // while it is being constructed.
    m_stackRoot = root.url;
    m_stackRootAccessIsActive = root.accessIsActive;
    if (root.message)
        m_message = *root.message;
}

// releaseAllStorageAccess clears the flag when it ends the access, so the same access is not
// stopped a second time here.
StackViewModel::~StackViewModel()
{
    // The access opened through the bookmark ends with the process; a view model made
    // again (tests) must not leave it counted as open.
    if (m_stackRootAccessIsActive)
        m_configuration.bookmarks->stopAccessing(m_stackRoot);
}

void StackViewModel::setLocalImageWorkIsActive(std::function<bool()> hook)
{
    m_localImageWorkIsActive = std::move(hook);
    Q_EMIT hooksChanged();
}

void StackViewModel::setCancelLocalImageWork(std::function<QCoro::Task<>()> hook)
{
    m_cancelLocalImageWork = std::move(hook);
    Q_EMIT hooksChanged();
}

void StackViewModel::setRefreshLocalImageCatalog(std::function<QCoro::Task<>()> hook)
{
    m_refreshLocalImageCatalog = std::move(hook);
    Q_EMIT hooksChanged();
}

// Observed values: stored always, signalled only when they changed.

template <class T>
void StackViewModel::assign(T &field, T value, void (StackViewModel::*changed)())
{
    // An equal value ends here, so a refresh that finds the same health stays silent. Otherwise
    // the field is stored before the signal, and a slot that reads it back gets the new value.
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

void StackViewModel::setHealth(StackHealth health)
{
    assign(m_health, std::move(health), &StackViewModel::healthChanged);
}

void StackViewModel::setWorking(bool working)
{
    assign(m_isWorking, working, &StackViewModel::isWorkingChanged);
}

void StackViewModel::setMessage(QString message)
{
    assign(m_message, std::move(message), &StackViewModel::messageChanged);
}

void StackViewModel::setLastOperationFailed(bool failed)
{
    assign(m_lastOperationFailed, failed, &StackViewModel::lastOperationFailedChanged);
}

// Message and flag are in place before operationFailed goes out, so a slot that reads them sees
// this failure. The signal is also sent when the same message fails twice in a row, where the two
// setters stay silent.
void StackViewModel::fail(const QString &message)
{
    setMessage(message);
    setLastOperationFailed(true);
    Q_EMIT operationFailed(message);
}

void StackViewModel::bumpLocalImageModelsRevision()
{
    // A counter, so each bump is a change for observers even when the health reading stayed equal.
    ++m_localImageModelsRevision;
    Q_EMIT localImageModelsRevisionChanged();
}

void StackViewModel::setOutdatedBridgeIssue(std::optional<OutdatedBridgeIssue> issue)
{
    assign(m_outdatedBridgeIssue, std::move(issue), &StackViewModel::outdatedBridgeIssueChanged);
}

// A runtime without a lease is no error. The entry leaves the map before release is called, so
// anything reached from there no longer finds it; the local pointer keeps the lease alive until
// then.
void StackViewModel::releaseScriptLease(LocalRuntimeID runtime)
{
    const auto entry = m_activeScriptStorageLeases.find(runtime);
    if (entry == m_activeScriptStorageLeases.end())
        return;
    const std::shared_ptr<ManagedProcessAccessLease> lease = entry->second;
    m_activeScriptStorageLeases.erase(entry);
    lease->release();
    Q_EMIT activeScriptStorageLeasesChanged();
}

QCoro::Task<> StackViewModel::sleep(AsyncClock::Duration duration)
{
    // Nothing cancels these pauses; an operation once started runs to its end.
    try {
        co_await m_configuration.clock->sleep(duration, {});
    } catch (const CancelledError &) {
    }
}

QCoro::Task<> StackViewModel::refresh()
{
    // Keeps the view model alive across the waits, even when its last outside owner lets go
    // meanwhile.
    const auto self = shared_from_this();
    const QUrl root = m_stackRoot;
    // Opens the folder just for this check when no lasting access is held. The test of the flag
    // comes first so that startAccessing is not called needlessly, and opened together with the
    // copied root makes the stop below match this start even if the fields change during the wait.
    const bool opened = !m_stackRootAccessIsActive && m_configuration.bookmarks->startAccessing(root);
    StackHealth health = co_await m_configuration.service.checkHealth(root);
    if (opened)
        m_configuration.bookmarks->stopAccessing(root);
    setHealth(std::move(health));
    // The exact opposite of bridgeIsOutdated: a silent bridge or one at 14 or above clears the
    // issue, while one that answers with 13 or with no version keeps it.
    if (!m_health.kelvo || (m_health.bridgeAPIVersion && *m_health.bridgeAPIVersion >= 14))
        setOutdatedBridgeIssue(std::nullopt);
}

QCoro::Task<> StackViewModel::reloadLocalImageModels()
{
    const auto self = shared_from_this();
    co_await refresh();
    bumpLocalImageModelsRevision();
}

// Returns false and changes nothing while another operation runs. On success the flag is set here
// but not cleared here: each body has to call setWorking(false) itself, or later commands stay
// refused.
bool StackViewModel::beginOperation(const QString &startingMessage, bool resetFailure,
                                    std::function<QCoro::Task<>(std::shared_ptr<StackViewModel>)> body)
{
    if (m_isWorking)
        return false;
    setWorking(true);
    if (resetFailure)
        setLastOperationFailed(false);
    setMessage(startingMessage);
    // Comes last because the body runs at once up to its first wait and may already replace the
    // starting message.
    startDetached(runOperationBody(shared_from_this(), std::move(body)));
    return true;
}

// Both parameters live in this coroutine's frame: self keeps the view model alive and body keeps
// the callable alive until the work ends. setUpBody and restartBody rely on this, as they take no
// shared_from_this of their own.
QCoro::Task<> StackViewModel::runOperationBody(std::shared_ptr<StackViewModel> self,
                                               std::function<QCoro::Task<>(std::shared_ptr<StackViewModel>)> body)
{
    co_await body(self);
    // Follows the body's closing refresh, so it can come noticeably later than the change of the
    // working flag.
    Q_EMIT self->operationEnded();
}

// The runtime script.

QCoro::Task<QString> StackViewModel::runRuntimeScript(QString subcommand, std::optional<LocalRuntimeID> storageRuntime,
                                                      QStringList arguments)
{
    const auto self = shared_from_this();
    const auto script = resourceBootstrapScript(m_configuration.resourceFolders);
    const auto scriptFolder = resourceRuntimeSupportDirectory(m_configuration.resourceFolders);
    // Checked before any folder is created, so missing support files leave the disk as it was.
    if (!script || !scriptFolder)
        throw StackError::commandFailed(missingSupportFiles);
    const QUrl runtimes = runtimesFolder();
    createDirectoryWithIntermediates(runtimes.toLocalFile());

    ManagedProcessRequest request;
    // With a storage runtime, the script gets that runtime's environment and the request carries
    // the lease. Without one, as for "stop-bridge", both stay unset.
    if (storageRuntime) {
        m_configuration.modelStorage->prepareFolder(*storageRuntime);
        LocalModelStorageStore::AccessGrant grant = m_configuration.modelStorage->accessLease(*storageRuntime);
        request.environment = std::move(grant.environment);
        request.accessLease = std::move(grant.lease);
    }
    // bash rather than the shell the script was first written for: Debian has no zsh by default.
    request.executable = QUrl::fromLocalFile(QStringLiteral("/bin/bash"));
    // The same order as in startManagedBridge: script, runtimes folder, subcommand, support
    // folder. Extra arguments come after these four, so they do not shift them.
    request.arguments =
        QStringList{script->toLocalFile(), runtimes.toLocalFile(), subcommand, scriptFolder->toLocalFile()} + arguments;
    request.mode = ManagedProcessMode::attached();
    request.failureLabel = QFileInfo(script->toLocalFile()).fileName();
    co_return co_await m_configuration.service.launcher()->run(std::move(request), {});
}

QCoro::Task<> StackViewModel::runScriptOperation(ScriptOperation operation)
{
    const auto self = shared_from_this();
    try {
        co_await runRuntimeScript(operation.subcommand, operation.storageRuntime, operation.arguments);
        // Reached only when the script succeeded. After a failed stop the bridge may still be
        // running and using its model folder, so the lease is kept.
        if (operation.releasedLease)
            releaseScriptLease(*operation.releasedLease);
        setMessage(operation.successMessage);
        setWorking(false);
    } catch (...) {
        fail(errorMessage(std::current_exception()));
        setWorking(false);
    }
    // Runs after a failure too, since a script may have changed something before it failed. The
    // working flag is already down, so a new command can begin while the probes are still out.
    co_await refresh();
    // An empty optional compares unequal to any value, so an operation without a storage runtime,
    // such as stopping the bridge, does not bump the revision.
    if (operation.storageRuntime == LocalRuntimeID::imageDiffusers)
        bumpLocalImageModelsRevision();
}

// Ends the lasting access to the stack root and gives back each stored lease. With the flag
// cleared, later calls of refresh open the folder for the length of one check instead. A second
// call finds nothing to do and sends no signals.
void StackViewModel::releaseAllStorageAccess()
{
    if (m_stackRootAccessIsActive) {
        m_configuration.bookmarks->stopAccessing(m_stackRoot);
        m_stackRootAccessIsActive = false;
        Q_EMIT stackRootAccessIsActiveChanged();
    }
    if (m_activeScriptStorageLeases.empty())
        return;
    // The map is emptied before the first release, so code reached from a release cannot change
    // the collection being walked.
    const auto leases = std::exchange(m_activeScriptStorageLeases, {});
    for (const auto &[runtime, lease] : leases)
        lease->release();
    Q_EMIT activeScriptStorageLeasesChanged();
}

// The managed bridge.

QCoro::Task<bool> StackViewModel::startManagedBridge()
{
    // True means that this call started a bridge and a health check then saw it answer. False
    // means that one was answering already and was left alone. Failures are thrown, and the
    // callers turn them into a message.
    const auto self = shared_from_this();
    const QStringList &folders = m_configuration.resourceFolders;
    const auto script = resourceBootstrapScript(folders);
    const auto scriptFolder = resourceRuntimeSupportDirectory(folders);
    if (!script || !scriptFolder || !resourceBridgeProgram(folders))
        throw StackError::commandFailed(missingSupportFiles);

    const QUrl runtimes = runtimesFolder();
    createDirectoryWithIntermediates(runtimes.toLocalFile());
    m_configuration.modelStorage->prepareFolder(LocalRuntimeID::imageDiffusers);

    if (!m_configuration.bridgeRuntimeIsInstalled()) {
        setMessage(QStringLiteral("Installing the private local bridge…"));
        co_await runRuntimeScript(QStringLiteral("bridge"), LocalRuntimeID::imageDiffusers, {});
    }
    // Asked again after the script because a normal return does not prove that the program is in
    // place. When it was installed from the start, this simply passes a second time.
    if (!m_configuration.bridgeRuntimeIsInstalled())
        throw StackError::commandFailed(QStringLiteral("The local bridge installation did not finish correctly."));
    // Comes after the installation, so the private bridge gets installed even when another one is
    // answering. The reading is the one the last refresh left; stopManagedBridgeAndWait, for one,
    // ends with a silent reading before a restart comes here.
    if (m_health.kelvo)
        co_return false;

    const QUrl outputs = appendingPath(applicationSupportDirectory(), QStringLiteral("Outputs"));
    createBackupExcludedDirectory(outputs);
    // From here on this call owns the lease: it is either stored in m_activeScriptStorageLeases at
    // the end or released in the catch block.
    LocalModelStorageStore::AccessGrant grant =
        m_configuration.modelStorage->accessLease(LocalRuntimeID::imageDiffusers);

    // Starts from the grant's variables; insert replaces an equal key, so the values set below win
    // over the grant's.
    QMap<QString, QString> environment = grant.environment;
    environment.insert(QStringLiteral("TESSARY_RUNTIME_ROOT"), runtimes.toLocalFile());
    environment.insert(QStringLiteral("TESSARY_OUTPUT_ROOT"), outputs.toLocalFile());
    environment.insert(QStringLiteral("TESSARY_IMAGE_BIN"), imageRuntimeBinDirectory(m_stackRoot).toLocalFile());
    environment.insert(QStringLiteral("TESSARY_FLUX3_IMAGE_BIN"), flux3RuntimeBinDirectory().toLocalFile());
    const QString qwenImage = appendingPath(m_stackRoot, QStringLiteral("image/qwen-image-2.1")).toLocalFile();
    // Added only when the program exists in the stack root, so the script is not pointed at a
    // missing file.
    if (isExecutableFile(qwenImage))
        environment.insert(QStringLiteral("TESSARY_QWEN_IMAGE_CLI"), qwenImage);

    // Unlike in runRuntimeScript, the request carries no lease: the bridge goes on running after
    // the script returns, so its lease has to outlast the request and is held by the view model.
    ManagedProcessRequest request;
    request.executable = QUrl::fromLocalFile(QStringLiteral("/bin/bash"));
    request.arguments = {script->toLocalFile(), runtimes.toLocalFile(), QStringLiteral("start-bridge"),
                         scriptFolder->toLocalFile()};
    request.environment = std::move(environment);
    request.mode = ManagedProcessMode::attached();
    request.failureLabel = QFileInfo(script->toLocalFile()).fileName();
    try {
        co_await m_configuration.service.launcher()->run(std::move(request), {});
        // The script returns once the port answers; the checklist and the messages that follow
        // read the bridge as running only from its own health check.
        co_await refresh();
        if (!m_health.kelvo)
            throw StackError::commandFailed(startedButSilent);
    } catch (...) {
        // The lease is not in the map yet, so no later stop would find it. The error then goes on
        // to the caller.
        if (grant.lease)
            grant.lease->release();
        throw;
    }
    if (grant.lease) {
        // Must come before the assignment: it releases whatever is stored under the key, so
        // afterwards it would give back the new lease. Without it, an earlier lease would be
        // overwritten with no call to release.
        releaseScriptLease(LocalRuntimeID::imageDiffusers);
        m_activeScriptStorageLeases[LocalRuntimeID::imageDiffusers] = grant.lease;
        Q_EMIT activeScriptStorageLeasesChanged();
    }
    co_return true;
}

QCoro::Task<BridgeStopOutcome> StackViewModel::stopManagedBridgeAndWait()
{
    const auto self = shared_from_this();
    co_await refresh();
    // Taken before the script runs, because afterwards a bridge that was never up looks the same
    // as one that has just stopped.
    const bool wasAnswering = m_health.kelvo;
    const QString output = co_await runRuntimeScript(QStringLiteral("stop-bridge"), std::nullopt, {});
    // The script's output tells whether it stopped a bridge of its own. Without the confirmation
    // and with no answer beforehand, nothing was running; without it but with an answer, the
    // bridge belongs to someone else, and the checks below see whether it goes away.
    const bool confirmed = output.contains(managedStopConfirmation);
    if (confirmed)
        releaseScriptLease(LocalRuntimeID::imageDiffusers);
    else if (!wasAnswering)
        co_return BridgeStopOutcome::wasNotRunning;
    // The limit is tested before the pause, so a limit of 3 means three checks and two pauses. A
    // bridge that falls silent in any check counts as stopped, confirmed or not.
    for (int check = 1;; ++check) {
        co_await refresh();
        if (!m_health.kelvo)
            co_return BridgeStopOutcome::stopped;
        if (check == bridgeShutdownChecks)
            co_return confirmed ? BridgeStopOutcome::managedStillAnswering : BridgeStopOutcome::unmanagedStillAnswering;
        co_await sleep(m_configuration.bridgeShutdownPollInterval);
    }
}

void StackViewModel::setUpLocalRuntime()
{
    beginOperation(QStringLiteral("Setting up local runtime…"), true,
                   [](std::shared_ptr<StackViewModel> self) { return self->setUpBody(); });
}

QCoro::Task<> StackViewModel::setUpBody()
{
    bool started = false;
    try {
        started = co_await startManagedBridge();
        setMessage(m_health.ollama ? QStringLiteral("Local bridge ready")
                                   : QStringLiteral("Bridge ready. Install or start Ollama for local chat."));
    } catch (...) {
        fail(errorMessage(std::current_exception()));
    }
    // Lowered before the pause and the second check, so the commands are free again while these
    // run.
    setWorking(false);
    co_await sleep(std::chrono::seconds(1));
    co_await refresh();
    // Bumped after the refresh, so observers that reload find the new health. A bridge that was
    // already answering gives no reason to reload.
    if (started)
        bumpLocalImageModelsRevision();
}

void StackViewModel::stopBridge()
{
    beginOperation(QStringLiteral("Stopping the managed local bridge…"), true,
                   [](std::shared_ptr<StackViewModel> self) {
                       // No storage runtime is named, so no new lease is taken; the fourth value
                       // names the lease that startManagedBridge stored, to be released once the
                       // script has succeeded.
                       return self->runScriptOperation({QStringLiteral("stop-bridge"),
                                                        std::nullopt,
                                                        {},
                                                        LocalRuntimeID::imageDiffusers,
                                                        managedStopConfirmation});
                   });
}

void StackViewModel::restartBridge()
{
    beginOperation(QStringLiteral("Restarting the local bridge…"), true,
                   [](std::shared_ptr<StackViewModel> self) { return self->restartBody(); });
}

QCoro::Task<> StackViewModel::restartBody()
{
    if (m_cancelLocalImageWork) {
        // Called through a copy, since a hook replaced during the wait would otherwise destroy the
        // callable while its coroutine may still use it. The wait ends before the stop script is
        // run.
        const auto cancel = m_cancelLocalImageWork;
        co_await cancel();
    }
    bool started = false;
    std::optional<QString> failure;
    try {
        const BridgeStopOutcome outcome = co_await stopManagedBridgeAndWait();
        if (outcome == BridgeStopOutcome::stopped || outcome == BridgeStopOutcome::wasNotRunning) {
            started = co_await startManagedBridge();
            // The stop left a silent reading, so false means that a later refresh, for example
            // during an installation, saw a bridge answer.
            if (!started)
                failure = QStringLiteral(
                    "Another bridge began answering on port 5300 during the restart, so it was left running.");
            else if (outcome == BridgeStopOutcome::stopped)
                setMessage(QStringLiteral("Local bridge restarted with the selected image-model folder"));
            else
                setMessage(QStringLiteral("Local bridge started with the selected image-model folder"));
        } else if (outcome == BridgeStopOutcome::managedStillAnswering) {
            failure = QStringLiteral("The managed bridge was asked to stop, but port 5300 is still answering. Wait a "
                                     "moment, then restart it again.");
        } else {
            // Recorded only for an outdated bridge. One that is current but was started elsewhere
            // is just a failed restart, not a version problem.
            if (bridgeIsOutdated())
                setOutdatedBridgeIssue(OutdatedBridgeIssue::notManaged());
            failure = QStringLiteral(
                "The bridge on port 5300 was not started by Tessary, so it was left running and not restarted. Stop "
                "it where it was started, then start the managed bridge here to use the selected image-model folder.");
        }
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (failure)
        fail(*failure);
    setWorking(false);
    co_await refresh();
    if (started)
        bumpLocalImageModelsRevision();
}

// Version 13 or a reply without a version is outdated, 14 is not. A bridge that does not answer is
// not called outdated either, so callers need no separate test for that.
bool StackViewModel::bridgeIsOutdated() const
{
    return m_health.kelvo && (!m_health.bridgeAPIVersion || *m_health.bridgeAPIVersion < 14);
}

QCoro::Task<> StackViewModel::updateOutdatedBridgeIfNeeded()
{
    // Does nothing while other work runs; an unset hook counts as no image work. The attempt flag
    // allows one automatic try, so a bridge that stays old is not restarted on each call, and a
    // return here does not use that try up.
    if (!bridgeIsOutdated() || m_outdatedBridgeUpdateWasAttempted || m_isWorking
        || (m_localImageWorkIsActive && m_localImageWorkIsActive()))
        co_return;
    const auto self = shared_from_this();
    m_outdatedBridgeUpdateWasAttempted = true;
    Q_EMIT outdatedBridgeUpdateWasAttemptedChanged();
    // The flags are set directly and not through beginOperation, so the caller can await the
    // update itself and no operationEnded follows.
    setWorking(true);
    setLastOperationFailed(false);
    setMessage(QStringLiteral("Updating the local bridge to match this version of Tessary…"));

    bool restarted = false;
    std::optional<QString> failure;
    try {
        const BridgeStopOutcome outcome = co_await stopManagedBridgeAndWait();
        if (outcome == BridgeStopOutcome::wasNotRunning) {
            // Nothing is left to replace, so no new bridge is started and this does not count as a
            // failure.
            setMessage(QStringLiteral("The earlier local bridge stopped before it could be updated."));
        } else if (outcome == BridgeStopOutcome::stopped) {
            const bool started = co_await startManagedBridge();
            if (started) {
                setMessage(QStringLiteral("Updated the local bridge to match this version of Tessary."));
                restarted = true;
            } else {
                failure = QStringLiteral(
                    "Another bridge began answering on port 5300 during the update, so it was left running.");
            }
        } else if (outcome == BridgeStopOutcome::managedStillAnswering) {
            failure = QStringLiteral("The earlier bridge was asked to stop, but port 5300 is still answering.");
        } else {
            // failure stays empty on this path; otherwise the block below would replace this issue
            // with restartFailed.
            setOutdatedBridgeIssue(OutdatedBridgeIssue::notManaged());
            fail(QStringLiteral("The bridge on port 5300 was not started by Tessary, so it was left running."));
        }
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (failure) {
        setOutdatedBridgeIssue(OutdatedBridgeIssue::restartFailed(*failure));
        fail(QStringLiteral("The local bridge could not be updated: ") + *failure);
    }

    // Settles the result by what now answers: if the bridge is silent or current, refresh also
    // clears the issue set above.
    co_await refresh();
    if (bridgeIsOutdated()) {
        // The restart itself worked but the new bridge still reports an old version. An issue
        // already recorded is kept, as it names an earlier cause.
        if (restarted && !m_outdatedBridgeIssue)
            setOutdatedBridgeIssue(OutdatedBridgeIssue::restartFailed(
                QStringLiteral("The restarted bridge still reports an earlier version.")));
        // Replaces the earlier status, including the "Updated" text when the restarted bridge
        // turns out to be old. The flag is then raised without fail, so no further operationFailed
        // is sent.
        if (const std::optional<QString> explanation = outdatedBridgeMessage())
            setMessage(*explanation);
        setLastOperationFailed(true);
    }
    // Lowered only after the closing check, unlike in restartBody, so no command can begin before
    // the final message is set.
    setWorking(false);
    if (restarted)
        bumpLocalImageModelsRevision();
}

std::optional<QString> StackViewModel::outdatedBridgeMessage() const
{
    if (!bridgeIsOutdated())
        return std::nullopt;
    QString text = QStringLiteral("The local bridge is from an earlier version of Tessary");
    // A recorded issue is tested before the attempt flag because a failed update sets both, and
    // the issue knows the reason. The flag alone means an attempt was made with no issue on
    // record, which leads to the advice to restart by hand; with neither, the automatic restart is
    // still to come.
    if (m_outdatedBridgeIssue && m_outdatedBridgeIssue->kind == OutdatedBridgeIssue::Kind::restartFailed)
        text += QStringLiteral(" and could not be restarted: ") + m_outdatedBridgeIssue->reason
                + QStringLiteral(" Image downloads stay paused until it restarts.");
    else if (m_outdatedBridgeIssue)
        text += QStringLiteral(" and was not started by Tessary, so it was left running. Image downloads stay paused "
                               "until you stop it where it was started and start the managed bridge here.");
    else if (m_outdatedBridgeUpdateWasAttempted)
        text += QStringLiteral(". Restart the bridge to update it; image downloads stay paused until then.");
    else
        text += QStringLiteral(". It restarts automatically once no image or story render is running; image "
                               "downloads wait until then.");
    return text;
}

} // namespace tessary
