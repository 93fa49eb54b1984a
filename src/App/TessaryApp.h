#pragma once

#include <QCoro/QCoroTask>

#include "HarnessSetup.h"
#include "ProviderID.h"
#include "SettingsTab.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace tessary {

class ChatConversationStoring;
class ChatViewModel;
class ImageGenerationViewModel;
class ImageModelSearchSource;
class LocalImageModelInstalling;
class RunwareDiscoveredModelStore;
class ContentView;
class CredentialStoring;
class DeferredCredentialChecks;
class ApplicationActivitySource;
class PrivateModeCommands;
class PrivateModeController;
class PrivateModeShield;
class PromptLibraryStore;
class PromptLibraryStoring;
class ProviderAdapter;
class ProviderRegistry;
class ProviderRouter;
class ProviderSettingsCoordinator;
struct LocalSetupServices;
class ProviderSettingsStore;
class ResearchViewModel;
class RuntimeCommands;
class RuntimeMonitor;
class SettingsWindow;
class StackViewModel;
class SpeechViewModel;
class StoryCoordinator;
class StoryLibraryStoring;
class VideoViewModel;
class BridgeSpeechRuntime;
class TessaryAdmission;
class TextSizeCommands;
class ToolSettingsStore;
class UserDefaults;

// The composition root: builds every long-lived object of the app once, in one fixed order,
// and holds them for the life of the process; then shows the main window and, on request,
// the Settings window, with the menus.
//
// Two modes, chosen once per run: normal, with the user's settings, keyring and data folder;
// and under the test harness, where every settings object is a fresh temporary one, the
// stores are fixtures or in memory, no keyring call is made and nothing under the data folder
// is created. Members are declared in creation order, so they go away in reverse.
class TessaryApp final : public QObject {
    Q_OBJECT

public:
    explicit TessaryApp(HarnessSetup harness = HarnessSetup::fromEnvironment(), QObject *parent = nullptr);
    ~TessaryApp() override;

    bool isRunningUnderTests() const { return m_isRunningUnderTests; }

    // The fifteen providers in declared order.
    static QList<ProviderID> allProviders();

    UserDefaults &standardDefaults() const { return *m_standardDefaults; }
    UserDefaults &settingsDefaults() const;
    CredentialStoring &credentials() const { return *m_credentials; }
    ToolSettingsStore &toolSettings() const { return *m_toolSettings; }
    ChatConversationStoring &conversationStore() const { return *m_conversationStore; }
    ProviderSettingsStore &providerSettings() const { return *m_providerSettings; }
    const std::shared_ptr<ProviderRegistry> &providerRegistry() const { return m_registry; }
    const std::shared_ptr<ProviderRouter> &providerRouter() const { return m_router; }
    ChatViewModel &chatModel() const { return *m_chatModel; }
    ImageGenerationViewModel &imageModel() const { return *m_imageModel; }
    ResearchViewModel &research() const { return *m_research; }
    StoryCoordinator &storyModel() const { return *m_storyModel; }
    StoryLibraryStoring &storyStore() const { return *m_storyStore; }
    PrivateModeController &privateMode() const { return *m_privateMode; }
    PromptLibraryStore &promptLibrary() const { return *m_promptLibrary; }
    // Whether the app is the active one, as the shield and the image reveals see it.
    ApplicationActivitySource &activity() const { return *m_activity; }
    PrivateModeCommands *privateModeCommands() const { return m_privateModeCommands; }
    // The local runtime: health, status line, the managed bridge.
    StackViewModel &stack() const { return *m_stack; }
    SpeechViewModel &speechModel() const { return *m_speechModel; }
    VideoViewModel &videoModel() const { return *m_videoModel; }

    // The registry's adapters in the order built, and the providers the router has chat
    // backends for.
    const QList<std::shared_ptr<ProviderAdapter>> &adapters() const { return m_adapters; }
    QList<ProviderID> adapterProviders() const;
    // What the first-run sheet's local set-up uses besides the stack view model.
    LocalSetupServices localSetupServices() const;
    const QList<ProviderID> &chatBackendProviders() const { return m_chatBackendProviders; }
    // The providers whose image backend the router hands out.
    const QList<ProviderID> &imageBackendProviders() const { return m_imageBackendProviders; }

    SettingsTab selectedSettingsTab() const { return m_selectedSettingsTab; }

    // The main window with its menus, shown; made on the first call.
    ContentView &showMainWindow();
    ContentView *mainWindow() const { return m_mainWindow.get(); }
    // The Settings window, switched to `tab` first when one is given.
    SettingsWindow &openSettings(std::optional<SettingsTab> tab = std::nullopt);
    SettingsWindow *settingsWindow() const { return m_settingsWindow.get(); }
    // The Settings window's provider settings coordinator; made with the window.
    ProviderSettingsCoordinator *settingsCoordinator() const { return m_settingsCoordinator.get(); }
    // The main window's own coordinator, which its first-run sheet works through.
    ProviderSettingsCoordinator *onboardingCoordinator() const { return m_onboardingCoordinator.get(); }

    // "Refresh Services": the runtime's health alongside the model lists, one after another.
    QCoro::Task<> refreshServices();
    // What the Settings window calls after a change to the catalogue.
    QCoro::Task<> refreshModelLists();
    // The catalogue search the image model picker offers.
    const std::shared_ptr<ImageModelSearchSource> &imageModelSearchSource() const { return m_imageModelSearch; }

private:
    void buildMenus(ContentView &window);
    // Tells the user that settings could not be written; one notice at a time.
    void reportUnsavedSettings(const QString &message);

    const bool m_isRunningUnderTests;
    HarnessSetup m_harness;
    SettingsTab m_selectedSettingsTab = SettingsTab::providers;
    std::unique_ptr<UserDefaults> m_standardDefaults;
    // Under the harness the model folders are chosen in a suite of their own.
    std::unique_ptr<UserDefaults> m_testModelFolderDefaults;
    std::shared_ptr<StackViewModel> m_stack;
    std::unique_ptr<UserDefaults> m_fixtureSettingsDefaults;
    std::shared_ptr<CredentialStoring> m_credentials;
    // The system keyring's store while its start-up checks are held; null under the harness.
    std::shared_ptr<DeferredCredentialChecks> m_heldCredentialChecks;
    std::unique_ptr<ToolSettingsStore> m_toolSettings;
    std::shared_ptr<ChatConversationStoring> m_conversationStore;
    std::shared_ptr<StoryLibraryStoring> m_storyStore;
    std::shared_ptr<PromptLibraryStoring> m_promptLibraryStorage;
    std::unique_ptr<PromptLibraryStore> m_promptLibrary;
    QList<ProviderID> m_providers;
    std::unique_ptr<ProviderSettingsStore> m_providerSettings;
    QList<std::shared_ptr<ProviderAdapter>> m_adapters;
    QList<ProviderID> m_chatBackendProviders;
    QList<ProviderID> m_imageBackendProviders;
    std::shared_ptr<ProviderRegistry> m_registry;
    std::shared_ptr<TessaryAdmission> m_admission;
    std::shared_ptr<ProviderRouter> m_router;
    std::unique_ptr<ChatViewModel> m_chatModel;
    std::unique_ptr<ImageGenerationViewModel> m_imageModel;
    std::shared_ptr<RunwareDiscoveredModelStore> m_runwareModels;
    std::unique_ptr<LocalImageModelInstalling> m_localImages;
    std::shared_ptr<ImageModelSearchSource> m_imageModelSearch;
    std::unique_ptr<SpeechViewModel> m_speechModel;
    std::unique_ptr<BridgeSpeechRuntime> m_speechRuntime;
    std::unique_ptr<VideoViewModel> m_videoModel;
    std::unique_ptr<ResearchViewModel> m_research;
    std::unique_ptr<StoryCoordinator> m_storyModel;
    std::unique_ptr<PrivateModeController> m_privateMode;
    std::unique_ptr<ApplicationActivitySource> m_activity;
    std::unique_ptr<PrivateModeShield> m_shield;
    PrivateModeCommands *m_privateModeCommands = nullptr;
    std::unique_ptr<RuntimeMonitor> m_runtimeMonitor;
    std::unique_ptr<ContentView> m_mainWindow;
    std::unique_ptr<ProviderSettingsCoordinator> m_settingsCoordinator;
    std::unique_ptr<ProviderSettingsCoordinator> m_onboardingCoordinator;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    QPointer<QMessageBox> m_unsavedSettingsNotice;
};

} // namespace tessary
