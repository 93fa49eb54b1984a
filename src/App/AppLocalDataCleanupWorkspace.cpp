#include "AppLocalDataCleanupWorkspace.h"

#include "ChatViewModel.h"
#include "ContentView.h"
#include "HarnessSetup.h"
#include "ImageGenerationViewModel.h"
#include "ImageUpscaleController.h"
#include "PromptLibraryStorageError.h"
#include "PromptLibraryStore.h"
#include "ProviderSettingsStore.h"
#include "StoryCoordinator.h"
#include "ToolSettingsStore.h"
#include "UserDefaults.h"
#include "VideoViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QUuid>

#include <algorithm>

namespace tessary {

namespace {

using Category = LocalDataCleanupCategory;

// Why a store with a write under way keeps its folder.
QString writeUnderWay()
{
    return QStringLiteral("A save into its folder had not finished");
}

// An action on a view model that may be gone by the time it runs.
template <class Model>
std::function<void()> on(Model *model, void (Model::*operation)())
{
    if (!model)
        return {};
    return [guarded = QPointer<Model>(model), operation] {
        if (guarded)
            (guarded.data()->*operation)();
    };
}

// A setter on a view model that may be gone by the time it runs.
template <class Model, class Value>
std::function<void(Value)> setting(Model *model, void (Model::*setter)(Value))
{
    if (!model)
        return {};
    return [guarded = QPointer<Model>(model), setter](Value value) {
        if (guarded)
            (guarded.data()->*setter)(value);
    };
}

// A question to a view model that may be gone by then; a gone one answers `gone`.
template <class Model, class Answer>
std::function<Answer()> asking(Model *model, std::function<Answer(const Model &)> question, Answer gone)
{
    if (!model)
        return {};
    return [guarded = QPointer<Model>(model), question = std::move(question), gone = std::move(gone)] {
        return guarded ? question(*guarded) : gone;
    };
}

} // namespace

LocalDataPreferenceDomains LocalDataPreferenceDomains::current(UserDefaults &standardDefaults)
{
    return LocalDataPreferenceDomains{&standardDefaults, nullptr, true};
}

UserDefaults *LocalDataPreferenceDomains::legacyDomain() const
{
    // Taking the application's own settings for an older build's would archive and delete them.
    if (!legacy || legacy == defaults || (defaults && QFileInfo(legacy->filePath()) == QFileInfo(defaults->filePath())))
        return nullptr;
    return legacy;
}

QCoro::Task<> SystemNetworkCacheClearer::clearNetworkCaches()
{
    // Every provider and bridge request goes through the app's own transports, which keep no
    // response cache and no cookie between requests, and the app shows no web view: nothing
    // of the network outlives a request here.
    co_return;
}

AppLocalDataCleanupWorkspace::Workspaces AppLocalDataCleanupWorkspace::Workspaces::of(ChatViewModel *chat,
                                                                                      ImageGenerationViewModel *images,
                                                                                      VideoViewModel *videos,
                                                                                      StoryCoordinator *stories)
{
    Workspaces workspaces;
    workspaces.cancelChat = on(chat, &ChatViewModel::cancelGeneration);
    workspaces.cancelImageBatch = on(images, &ImageGenerationViewModel::cancelCurrentBatch);
    if (images)
        workspaces.cancelUpscale = on(&images->upscaleController(), &ImageUpscaleController::cancel);
    workspaces.stopVideoWait = on(videos, &VideoViewModel::stopWaiting);
    workspaces.stopStoryTurn = on(stories, &StoryCoordinator::stopGeneration);
    workspaces.stopStoryIllustration = on(stories, &StoryCoordinator::stopIllustration);
    workspaces.eraseImages = on(images, &ImageGenerationViewModel::eraseAllImageData);
    workspaces.clearVideos = on(videos, &VideoViewModel::clearLibrary);
    workspaces.eraseChat = on(chat, &ChatViewModel::eraseChatHistory);
    workspaces.eraseStories = on(stories, &StoryCoordinator::eraseLibrary);
    workspaces.holdChat = setting(chat, &ChatViewModel::setHeldByCleanup);
    workspaces.holdImages = setting(images, &ImageGenerationViewModel::setHeldByCleanup);
    workspaces.holdVideos = setting(videos, &VideoViewModel::setHeldByCleanup);
    workspaces.holdStories = setting(stories, &StoryCoordinator::setHeldByCleanup);
    workspaces.storiesRefuseErasing = asking<StoryCoordinator, std::optional<QString>>(
        stories, [](const StoryCoordinator &c) { return c.eraseRefusal(); }, std::nullopt);
    workspaces.chatHasStopped = asking<ChatViewModel, bool>(
        chat, [](const ChatViewModel &c) { return !c.isGenerating(); }, true);
    workspaces.imagesHaveStopped = asking<ImageGenerationViewModel, bool>(
        images,
        [](const ImageGenerationViewModel &i) { return !i.isStoppingBatch() && !i.upscaleController().isStopping(); },
        true);
    workspaces.storiesHaveStopped = asking<StoryCoordinator, bool>(
        stories, [](const StoryCoordinator &c) { return c.isIdle(); }, true);
    if (chat)
        workspaces.chatWrites = chat->cleanupHold();
    if (images)
        workspaces.imagesWrites = images->cleanupHold();
    if (videos)
        workspaces.videosWrites = videos->cleanupHold();
    if (stories)
        workspaces.storiesWrites = stories->cleanupHold();
    return workspaces;
}

AppLocalDataCleanupWorkspace::AppLocalDataCleanupWorkspace(Configuration configuration)
    : m_configuration(std::move(configuration))
    , m_prompts(m_configuration.prompts)
    , m_promptWrites(m_configuration.prompts ? std::optional(m_configuration.prompts->cleanupHold()) : std::nullopt)
    , m_providerSettings(m_configuration.providerSettings)
    , m_toolSettings(m_configuration.toolSettings)
    , m_defaults(m_configuration.preferences.defaults)
{
    if (!m_configuration.networkCaches)
        m_configuration.networkCaches = std::make_shared<SystemNetworkCacheClearer>();
}

void AppLocalDataCleanupWorkspace::stopActiveWork()
{
    const Workspaces &w = m_configuration.workspaces;
    for (const std::function<void()> *stop : {&w.cancelChat, &w.cancelImageBatch, &w.cancelUpscale, &w.stopVideoWait,
                                              &w.stopStoryTurn, &w.stopStoryIllustration}) {
        if (*stop)
            (*stop)();
    }
}

bool AppLocalDataCleanupWorkspace::activeWorkHasStopped() const
{
    const Workspaces &w = m_configuration.workspaces;
    for (const std::function<bool()> *stopped : {&w.chatHasStopped, &w.imagesHaveStopped, &w.storiesHaveStopped}) {
        if (*stopped && !(*stopped)())
            return false;
    }
    // A save under way, wherever it runs, ends before anything of its folder moves.
    const QList<Store> all = stores();
    return std::none_of(all.begin(), all.end(),
                        [](const Store &store) { return store.writes && store.writes->hasWriters(); });
}

QList<AppLocalDataCleanupWorkspace::Store> AppLocalDataCleanupWorkspace::stores() const
{
    const Workspaces &w = m_configuration.workspaces;
    const QPointer<PromptLibraryStore> prompts = m_prompts;
    const auto promptsRefusal = [prompts]() -> std::optional<QString> {
        if (prompts && prompts->isReadOnly())
            return PromptLibraryStorageError(PromptLibraryStorageError::Case::readOnly).message();
        return std::nullopt;
    };
    const auto erasePrompts = [prompts] {
        if (!prompts)
            return;
        // Private mode began while the folder went: nothing is written while it lasts, and
        // the copy in memory goes too, or leaving private mode would write it back.
        if (prompts->isReadOnly())
            prompts->setDocument({});
        else
            prompts->eraseLibrary();
    };
    return {{Category::generatedImages, {}, w.holdImages, w.eraseImages, w.imagesWrites},
            {Category::generatedVideos, {}, w.holdVideos, w.clearVideos, w.videosWrites},
            {Category::conversations, {}, w.holdChat, w.eraseChat, w.chatWrites},
            {Category::stories, w.storiesRefuseErasing, w.holdStories, w.eraseStories, w.storiesWrites},
            {Category::promptLibrary, promptsRefusal, setting(prompts.data(), &PromptLibraryStore::setHeldByCleanup),
             erasePrompts, m_promptWrites}};
}

QHash<LocalDataCleanupCategory, QString>
AppLocalDataCleanupWorkspace::storesRefusingClear(const QSet<LocalDataCleanupCategory> &categories) const
{
    QHash<Category, QString> refusals;
    for (const Store &store : stores()) {
        if (!categories.contains(store.category))
            continue;
        if (const std::optional<QString> reason = store.refusal ? store.refusal() : std::nullopt)
            refusals.insert(store.category, *reason);
        else if (store.writes && store.writes->hasWriters())
            refusals.insert(store.category, writeUnderWay());
    }
    return refusals;
}

void AppLocalDataCleanupWorkspace::setHeld(const QSet<LocalDataCleanupCategory> &categories, bool held)
{
    for (const Store &store : stores()) {
        if (categories.contains(store.category) && store.hold)
            store.hold(held);
    }
}

void AppLocalDataCleanupWorkspace::holdStores(const QSet<LocalDataCleanupCategory> &categories)
{
    setHeld(categories, true);
}

void AppLocalDataCleanupWorkspace::releaseStores(const QSet<LocalDataCleanupCategory> &categories)
{
    setHeld(categories, false);
}

QHash<LocalDataCleanupCategory, QString>
AppLocalDataCleanupWorkspace::clearStores(const QSet<LocalDataCleanupCategory> &categories)
{
    QHash<Category, QString> refused;
    for (const Store &store : stores()) {
        if (!categories.contains(store.category) || !store.erase)
            continue;
        // Let go only once emptied: a store that refuses stays held, or it would write its old
        // data back into the folder the removal emptied.
        try {
            store.erase();
        } catch (...) {
            refused.insert(store.category, errorMessage(std::current_exception()));
            continue;
        }
        if (store.hold)
            store.hold(false);
    }
    return refused;
}

QCoro::Task<> AppLocalDataCleanupWorkspace::clearNetworkCaches()
{
    const std::shared_ptr<NetworkCacheClearing> caches = m_configuration.networkCaches;
    co_await caches->clearNetworkCaches();
}

bool AppLocalDataCleanupWorkspace::refusesStandardPreferences() const
{
    return m_configuration.preferences.isStandard && HarnessSetup::isRunningUnderTests();
}

bool AppLocalDataCleanupWorkspace::legacyPreferencesArePresent() const
{
    const UserDefaults *legacy = m_defaults ? m_configuration.preferences.legacyDomain() : nullptr;
    return legacy && !legacy->keys().isEmpty();
}

void AppLocalDataCleanupWorkspace::removeLegacyPreferences()
{
    UserDefaults *legacy = m_defaults ? m_configuration.preferences.legacyDomain() : nullptr;
    if (refusesStandardPreferences() || !legacy || legacy->keys().isEmpty())
        return;
    // The older build's file goes to the Trash as a copy of its own; only then are its values
    // removed, so a refusal loses nothing.
    const QString folder =
        QDir(QDir::tempPath())
            .filePath(QStringLiteral("Tessary cleanup ") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    bool archived = false;
    if (QDir().mkpath(folder)) {
        const QString copy = QDir(folder).filePath(QFileInfo(legacy->filePath()).fileName());
        try {
            if (QFile::copy(legacy->filePath(), copy)) {
                m_configuration.trash.moveFolderToTrash(copy);
                archived = true;
            }
        } catch (...) {
        }
        QDir(folder).removeRecursively();
    }
    if (!archived)
        return;
    legacy->writeTogether([legacy] {
        for (const QString &key : legacy->keys())
            legacy->removeObject(key);
    });
}

QCoro::Task<QStringList> AppLocalDataCleanupWorkspace::deleteSavedKeys()
{
    const bool refused = HarnessSetup::isRunningUnderTests() && !m_configuration.allowsCredentialDeletionInTests;
    QStringList left;
    for (const ProviderID provider : allCases<ProviderID>()) {
        bool deleted = false;
        if (!refused && m_providerSettings) {
            try {
                co_await m_providerSettings->removeCredential(provider);
                deleted = true;
            } catch (...) {
            }
        }
        if (!deleted)
            left.append(displayName(provider) + QStringLiteral(" API key"));
    }
    bool webSearchDeleted = false;
    if (!refused && m_toolSettings) {
        try {
            m_toolSettings->removeWebSearchCredential();
            webSearchDeleted = true;
        } catch (...) {
        }
    }
    if (!webSearchDeleted)
        left.append(QStringLiteral("web-search key"));
    m_savedKeysLeft = left;
    co_return left;
}

void AppLocalDataCleanupWorkspace::resetPreferences()
{
    if (!m_defaults || refusesStandardPreferences())
        return;
    UserDefaults *defaults = m_defaults.data();
    // Older conversations leave only with the conversations category, and onboarding is asked
    // again only once the app has quit.
    const QString conversations = ChatViewModel::storageKey();
    const QString onboarding = ContentView::onboardingKey();
    const QStringList keys = defaults->keys();
    defaults->writeTogether([&] {
        for (const QString &key : keys) {
            if (key != conversations && key != onboarding)
                defaults->removeObject(key);
        }
        defaults->setInteger(migrationMarkerKey(), 1);
    });
    m_removesOnboardingFlagOnQuit = keys.contains(onboarding);
    if (m_configuration.preferencesReset)
        m_configuration.preferencesReset();
}

LocalDataCleanupQuitNotice AppLocalDataCleanupWorkspace::quitNotice(const QString &summary, const QStringList &keysLeft)
{
    LocalDataCleanupQuitNotice notice;
    notice.title = QStringLiteral("Tessary will quit");
    notice.text =
        summary + QStringLiteral("\n\n")
        + (keysLeft.isEmpty()
               ? QStringLiteral("Settings and saved keys were removed, so Tessary quits now. Open it again to "
                                "start fresh.")
               : QStringLiteral("Settings were removed, but these saved keys are still in the keyring: ")
                     + keysLeft.join(QStringLiteral(", "))
                     + QStringLiteral(". Remove them in Passwords and Keys. Tessary quits now; open it again to "
                                      "start fresh."));
    notice.isWarning = !keysLeft.isEmpty();
    return notice;
}

void AppLocalDataCleanupWorkspace::removeOnboardingFlagIfStored()
{
    if (!m_removesOnboardingFlagOnQuit)
        return;
    m_removesOnboardingFlagOnQuit = false;
    if (m_defaults)
        m_defaults->removeObject(ContentView::onboardingKey());
}

void AppLocalDataCleanupWorkspace::quit(const QString &summary)
{
    const LocalDataCleanupQuitNotice notice = quitNotice(summary, m_savedKeysLeft);
    if (m_configuration.terminate) {
        m_configuration.terminate(notice);
        removeOnboardingFlagIfStored();
        return;
    }
    if (HarnessSetup::isRunningUnderTests())
        return;
    auto *alert =
        new QMessageBox(notice.isWarning ? QMessageBox::Warning : QMessageBox::Information, notice.title, notice.title);
    alert->setObjectName(QStringLiteral("cleanup-quit-notice"));
    alert->setInformativeText(notice.text);
    alert->addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // However the notice is closed, the application ends.
    const bool removesFlag = std::exchange(m_removesOnboardingFlagOnQuit, false);
    QObject::connect(alert, &QMessageBox::finished, qApp, [removesFlag, defaults = m_defaults] {
        if (removesFlag && defaults)
            defaults->removeObject(ContentView::onboardingKey());
        QCoreApplication::quit();
    });
    alert->open();
}

} // namespace tessary
