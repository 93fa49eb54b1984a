#pragma once

#include <QCoro/QCoroTask>

#include "LocalDataCleanupCategory.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tessary {

// What the local data cleanup needs of the application besides removing files: stopping its
// work, emptying the stores that held the removed data in memory, and clearing network
// caches, saved keys and preferences. The cleanup run calls these on the main thread in the
// order declared; none of them throws.
class LocalDataCleanupWorkspace {
public:
    virtual ~LocalDataCleanupWorkspace() = default;

    // Asks every reply, render, upscale, video wait, story turn and illustration to stop.
    virtual void stopActiveWork() = 0;
    // Whether the work asked to stop has ended, its stops confirmed, and no store has a write
    // under way.
    virtual bool activeWorkHasStopped() const = 0;
    // Why the stores of these categories cannot be emptied now, per category: work a store has
    // not finished, a write into its folder under way, a library private mode holds read-only.
    // A store not named may be cleared.
    virtual QHash<LocalDataCleanupCategory, QString>
    storesRefusingClear(const QSet<LocalDataCleanupCategory> &categories) const = 0;
    // Holds the stores of these categories from the check until they are cleared or let go:
    // they start no work and write nothing, a write under way ending first, so nothing reaches
    // a folder the removal is moving.
    virtual void holdStores(const QSet<LocalDataCleanupCategory> &categories) = 0;
    // Empties, in memory and on disk, the stores whose folders the removal emptied, and lets
    // each go; returns the reason of each store that refused, which stays held, or it would
    // write its old data back.
    virtual QHash<LocalDataCleanupCategory, QString> clearStores(const QSet<LocalDataCleanupCategory> &categories) = 0;
    // Lets go of held stores whose folders the removal kept.
    virtual void releaseStores(const QSet<LocalDataCleanupCategory> &categories) = 0;
    virtual QCoro::Task<> clearNetworkCaches() = 0;
    // The saved keys the last `deleteSavedKeys` left in place, by display name.
    virtual QStringList savedKeysLeft() const = 0;
    // Whether preferences of an earlier build are kept beside the application's own.
    virtual bool legacyPreferencesArePresent() const = 0;
    virtual void removeLegacyPreferences() = 0;
    // Deletes every saved key; returns those left in place.
    virtual QCoro::Task<QStringList> deleteSavedKeys() = 0;
    virtual void resetPreferences() = 0;
    // Tells the user that settings are gone and ends the application.
    virtual void quit(const QString &summary) = 0;

protected:
    LocalDataCleanupWorkspace() = default;
};

} // namespace tessary
