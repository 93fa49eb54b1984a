#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "EffectiveStorageAssignment.h"
#include "LocalModelStorageBookmarking.h"
#include "LocalModelStorageRevealing.h"
#include "LocalRuntimeEnvironmentProviding.h"
#include "LocalStorageFilesystemInspecting.h"
#include "ManagedProcessAccessLease.h"
#include "StorageLocation.h"

#include <QMap>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace tessary {

class UserDefaults;

// Decides, for each local runtime, which folder holds its models: a folder the user chose
// wins over the runtime's environment variables, which win over the platform default. It
// keeps the answer observable, inspects the folders (in the background, bounded by a
// time-out, at start-up and on a rescan), lets the user choose, reset and reveal a folder,
// creates a missing default folder, and gives each launch the variables that point a
// process at its folders with the access it needs while it runs.
//
// Every problem of a folder is a state of its metadata; only operations that need a usable
// folder throw LocalModelStorageError. Belongs to the main thread.
class LocalModelStorageStore : public QObject {
    Q_OBJECT

public:
    // Inspects a folder; called off the main thread.
    using BackgroundInspector = std::function<StorageDirectoryMetadata(const QUrl &)>;
    static constexpr std::chrono::seconds defaultInspectionTimeout{3};

    // The variables for a runtime's processes and, for a chosen folder, the access that
    // must stay open while they run.
    struct AccessGrant {
        QMap<QString, QString> environment;
        std::shared_ptr<ManagedProcessAccessLease> lease;
    };

    // Without a background inspector every inspection is immediate, and construction has
    // inspected every folder when it returns; with one, every folder reads `checking` and
    // background inspections start from the event loop.
    LocalModelStorageStore(std::shared_ptr<LocalModelStorageBookmarking> bookmarks,
                           std::shared_ptr<const LocalStorageFilesystemInspecting> filesystem,
                           std::shared_ptr<const LocalRuntimeEnvironmentProviding> runtimeEnvironment,
                           QUrl homeDirectory, BackgroundInspector backgroundInspector = {},
                           AsyncClock::Duration inspectionTimeout = defaultInspectionTimeout,
                           AsyncClock &clock = SystemClock::shared(), QObject *parent = nullptr);
    ~LocalModelStorageStore() override;

    // The application's store: choices in `defaults` (which must outlive it), the process
    // environment of this moment, the home folder, background inspection.
    static std::unique_ptr<LocalModelStorageStore> system(UserDefaults &defaults, QObject *parent = nullptr);

    const QMap<LocalRuntimeID, StorageLocation> &locations() const { return m_locations; }
    const QMap<LocalRuntimeID, QList<EffectiveStorageAssignment>> &effectiveAssignmentStates() const
    {
        return m_effectiveAssignmentStates;
    }

    // The runtime's location, resolved now when there is none yet.
    StorageLocation location(LocalRuntimeID runtime);
    // The hub cache the image runtime's processes will use; none while its folder is unknown.
    std::optional<QUrl> imageHubCache() const;

    // Re-resolves the runtime and its assignments. `accessHeld`: the caller already holds
    // access to the runtime's chosen folder.
    void refresh(LocalRuntimeID runtime, bool accessHeld = false);
    // The rescan: re-resolves the runtime and inspects its folders in the background,
    // bounded by the inspection time-out. Returns once started.
    void inspectWithTimeout(LocalRuntimeID runtime);

    // Throws LocalModelStorageError for a folder that is not available (nothing stored), or
    // the system's error when the folder cannot be remembered.
    void chooseFolder(const QUrl &folder, LocalRuntimeID runtime);
    // Forgets the choice; the folder's files are not touched.
    void resetChoice(LocalRuntimeID runtime);
    void reveal(LocalRuntimeID runtime, LocalModelStorageRevealing &revealer);
    // Creates a missing platform-default folder; a missing chosen or configured folder is
    // never created. Throws FileSystemError.
    void prepareFolder(LocalRuntimeID runtime);

    // Throws LocalModelStorageError when the folder cannot be used; no access stays open then.
    AccessGrant accessLease(LocalRuntimeID runtime);

    // Whether a background inspection of the runtime is running.
    bool isInspecting(LocalRuntimeID runtime) const { return m_inspections.count(runtime) > 0; }

Q_SIGNALS:
    void locationsChanged();
    void effectiveAssignmentStatesChanged();

private:
    StorageLocation resolveLocation(LocalRuntimeID runtime);
    StorageDirectoryMetadata inspectByRule(const QUrl &folder, bool chosen);
    QList<EffectiveStorageAssignment> effectiveAssignments(const StorageLocation &location, bool accessHeld);
    void validateLocation(const StorageLocation &location) const;
    void applyInspectionResults(const QMap<QUrl, StorageDirectoryMetadata> &results, LocalRuntimeID runtime);
    void setLocation(LocalRuntimeID runtime, StorageLocation location);
    void setEffectiveAssignments(LocalRuntimeID runtime, QList<EffectiveStorageAssignment> assignments);
    std::optional<quint64> revision(LocalRuntimeID runtime) const;
    void raiseRevision(LocalRuntimeID runtime);
    QUrl placeholderFolder(LocalRuntimeID runtime) const;

    static QCoro::Task<> awaitInspectionTimeout(QPointer<LocalModelStorageStore> store, LocalRuntimeID runtime,
                                                std::optional<quint64> revision, AsyncClock *clock,
                                                AsyncClock::Duration timeout, CancellationToken cancellation);

    std::shared_ptr<LocalModelStorageBookmarking> m_bookmarks;
    std::shared_ptr<const LocalStorageFilesystemInspecting> m_filesystem;
    std::shared_ptr<const LocalRuntimeEnvironmentProviding> m_runtimeEnvironment;
    QUrl m_homeDirectory;
    BackgroundInspector m_backgroundInspector;
    AsyncClock::Duration m_inspectionTimeout;
    AsyncClock &m_clock;

    QMap<LocalRuntimeID, StorageLocation> m_locations;
    QMap<LocalRuntimeID, QList<EffectiveStorageAssignment>> m_effectiveAssignmentStates;
    bool m_deferringInspection = false;
    std::set<LocalRuntimeID> m_inspections;
    std::map<LocalRuntimeID, quint64> m_inspectionRevisions;
};

} // namespace tessary
