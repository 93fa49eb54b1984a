#pragma once

#include <QCoro/QCoroTask>

#include "LocalDataCleanupWorkspace.h"
#include "LocalDataStoreHold.h"
#include "LocalDataTrash.h"
#include "UserDefaults.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class ChatViewModel;
class ImageGenerationViewModel;
class PromptLibraryStore;
class ProviderSettingsStore;
class StoryCoordinator;
class ToolSettingsStore;
class VideoViewModel;

// What the app tells the user when a cleanup removed its settings, just before it quits.
struct LocalDataCleanupQuitNotice {
    QString title;
    QString text;
    bool isWarning = false; // saved keys were left in the keyring
    bool operator==(const LocalDataCleanupQuitNotice &other) const = default;
};

// The preferences the cleanup resets: the application's own settings (every key of their
// file), and an earlier build's preferences kept apart from them. Linux never had such a
// build, so the standard domains have none, and a legacy domain that is the application's
// own is never taken for one.
struct LocalDataPreferenceDomains {
    UserDefaults *defaults = nullptr;
    UserDefaults *legacy = nullptr;
    // The user's own settings, which the test harness never resets.
    bool isStandard = false;

    static LocalDataPreferenceDomains current(UserDefaults &standardDefaults);
    // The legacy domain, when there is one apart from the application's.
    UserDefaults *legacyDomain() const;
};

// Clears what the app keeps of the network: cached responses, cookies, website data.
class NetworkCacheClearing {
public:
    virtual ~NetworkCacheClearing() = default;
    virtual QCoro::Task<> clearNetworkCaches() = 0;
};

// The app's own: its transports keep no response cache and no cookies between requests, and
// it has no web view, so there is nothing to clear on this platform.
class SystemNetworkCacheClearer final : public NetworkCacheClearing {
public:
    QCoro::Task<> clearNetworkCaches() override;
};

// The cleanup's side in the application: stops the workspaces' work, empties their stores in
// memory after the removal, deletes the saved keys, resets the preferences and quits. Every
// object it reaches may be gone by the time it is called; it then leaves that one out.
class AppLocalDataCleanupWorkspace final : public LocalDataCleanupWorkspace {
public:
    // How the workspaces' work and stores are reached: one action per step, each bound to
    // its view model (`of`), or recorded by tests. An empty action is a step without a
    // workspace; the erasing actions may throw.
    struct Workspaces {
        std::function<void()> cancelChat;
        std::function<void()> cancelImageBatch;
        std::function<void()> cancelUpscale;
        std::function<void()> stopVideoWait;
        std::function<void()> stopStoryTurn;
        std::function<void()> stopStoryIllustration;
        std::function<void()> eraseImages;
        std::function<void()> clearVideos;
        std::function<void()> eraseChat;
        std::function<void()> eraseStories;
        // Why the story library cannot be erased now; none when it can.
        std::function<std::optional<QString>()> storiesRefuseErasing;
        // Holds or lets go of each store for the cleanup (`setHeldByCleanup`).
        std::function<void(bool)> holdChat;
        std::function<void(bool)> holdImages;
        std::function<void(bool)> holdVideos;
        std::function<void(bool)> holdStories;
        // Whether the work each was asked to stop has ended; an empty one has none.
        std::function<bool()> chatHasStopped;
        std::function<bool()> imagesHaveStopped;
        std::function<bool()> storiesHaveStopped;
        // Each store's hold, shared (`cleanupHold`): a write it has under way keeps the run
        // waiting, and one still under way at the check keeps that category's folder.
        std::optional<LocalDataStoreHold> chatWrites;
        std::optional<LocalDataStoreHold> imagesWrites;
        std::optional<LocalDataStoreHold> videosWrites;
        std::optional<LocalDataStoreHold> storiesWrites;

        static Workspaces of(ChatViewModel *chat, ImageGenerationViewModel *images, VideoViewModel *videos,
                             StoryCoordinator *stories);
    };

    struct Configuration {
        Workspaces workspaces;
        PromptLibraryStore *prompts = nullptr;
        ProviderSettingsStore *providerSettings = nullptr;
        ToolSettingsStore *toolSettings = nullptr;
        LocalDataPreferenceDomains preferences;
        std::shared_ptr<NetworkCacheClearing> networkCaches;
        LocalDataTrash trash;
        // Under the test harness saved keys are deleted only when this is set.
        bool allowsCredentialDeletionInTests = false;
        // Takes the quit notice in place of the alert and the end of the application.
        std::function<void(const LocalDataCleanupQuitNotice &)> terminate;
        // Told once the preferences are reset, so that nothing of the app writes one again.
        std::function<void()> preferencesReset;
    };

    explicit AppLocalDataCleanupWorkspace(Configuration configuration);

    void stopActiveWork() override;
    bool activeWorkHasStopped() const override;
    QHash<LocalDataCleanupCategory, QString>
    storesRefusingClear(const QSet<LocalDataCleanupCategory> &categories) const override;
    void holdStores(const QSet<LocalDataCleanupCategory> &categories) override;
    QHash<LocalDataCleanupCategory, QString> clearStores(const QSet<LocalDataCleanupCategory> &categories) override;
    void releaseStores(const QSet<LocalDataCleanupCategory> &categories) override;
    QCoro::Task<> clearNetworkCaches() override;
    QStringList savedKeysLeft() const override { return m_savedKeysLeft; }
    bool legacyPreferencesArePresent() const override;
    void removeLegacyPreferences() override;
    QCoro::Task<QStringList> deleteSavedKeys() override;
    void resetPreferences() override;
    void quit(const QString &summary) override;

    bool removesOnboardingFlagOnQuit() const { return m_removesOnboardingFlagOnQuit; }

    // The notice for a summary and the keys left.
    static LocalDataCleanupQuitNotice quitNotice(const QString &summary, const QStringList &keysLeft);
    // Set again by the reset, so a later start never migrates preferences of an older build.
    static QString migrationMarkerKey() { return QStringLiteral("quenraUnsandboxedPreferencesMigrationVersion"); }

private:
    // A store the cleanup empties: why it cannot be now, how it is held, and how it is emptied
    // (may throw).
    struct Store {
        LocalDataCleanupCategory category;
        std::function<std::optional<QString>()> refusal;
        std::function<void(bool)> hold;
        std::function<void()> erase;
        std::optional<LocalDataStoreHold> writes;
    };
    QList<Store> stores() const;
    void setHeld(const QSet<LocalDataCleanupCategory> &categories, bool held);
    // Under the test harness the user's own settings are never touched.
    bool refusesStandardPreferences() const;
    void removeOnboardingFlagIfStored();

    Configuration m_configuration;
    QPointer<PromptLibraryStore> m_prompts;
    std::optional<LocalDataStoreHold> m_promptWrites;
    QPointer<ProviderSettingsStore> m_providerSettings;
    QPointer<ToolSettingsStore> m_toolSettings;
    QPointer<UserDefaults> m_defaults;
    QStringList m_savedKeysLeft;
    bool m_removesOnboardingFlagOnQuit = false;
};

} // namespace tessary
