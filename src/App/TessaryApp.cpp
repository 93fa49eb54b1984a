#include "TessaryApp.h"

#include <QCoro/QCoroSignal>

#include "AdmittedLocalBackends.h"
#include "AnthropicAdapter.h"
#include "AnthropicChatBackend.h"
#include "AppFixtureConversationStore.h"
#include "AppLocalDataCleanupWorkspace.h"
#include "CloudMediaScheduler.h"
#include "GuardedImageLoader.h"
#include "ImageCloudBatchRun.h"
#include "ImageGenerationViewModel.h"
#include "ImageLocalRuns.h"
#include "ImageUpscaleController.h"
#include "ManagedImageUpscaler.h"
#include "OwnedMLXConfiguration.h"
#include "ResearchViewModel.h"
#include "AppFixtureCredentialStore.h"
#include "AppleIntelligenceAdapter.h"
#include "AppleIntelligenceChatBackend.h"
#include "BridgeSpeechRuntime.h"
#include "ChatConversationFileStore.h"
#include "AccessibilityEventThinning.h"
#include "AppIdentity.h"
#include "ButtonKeyboardActivation.h"
#include "ComboBoxAccessibility.h"
#include "LineEditFocusAccessibility.h"
#include "DialogFocusReturn.h"
#include "KeyboardOpenedMenus.h"
#include "ChatToolSettingsFromStore.h"
#include "ChatViewModel.h"
#include "ContentView.h"
#include "OnboardingView.h"
#include "DeferredCredentialChecks.h"
#include "DetachedTask.h"
#include "CohereChatBackend.h"
#include "GeminiChatBackend.h"
#include "HuggingFaceChatBackend.h"
#include "InMemoryChatConversationStore.h"
#include "JsonCoding.h"
#include "KelvoSpeechBackend.h"
#include "KelvoHTTPClient.h"
#include "KelvoInferenceBackend.h"
#include "KeychainCredentialStore.h"
#include "LinuxWindowCaptureProtection.h"
#include "LocalDataTrash.h"
#include "LocalImageAdmissionRecovery.h"
#include "LocalMLXAdapter.h"
#include "LocalMLXChatBackend.h"
#include "LocalModelStorageStore.h"
#include "MistralChatBackend.h"
#include "OllamaCloudChatBackend.h"
#include "OllamaIdleModelReclaimer.h"
#include "OpenAIAdapter.h"
#include "OpenAIChatBackend.h"
#include "OpenAICompatibleAdapter.h"
#include "OpenAICompatibleChatBackend.h"
#include "OpenRouterChatBackend.h"
#include "PerplexityChatBackend.h"
#include "ApplicationActivitySource.h"
#include "PrivateModeCommands.h"
#include "PocketsphinxRecognizer.h"
#include "PrivateModeController.h"
#include "PrivateModeShield.h"
#include "PromptLibraryFileStore.h"
#include "PromptLibraryStore.h"
#include "PrivateStoryLibraryStore.h"
#include "ProviderHTTPTransport.h"
#include "RunwareImageAdapter.h"
#include "RunwareVideoAdapter.h"
#include "XAIImageAdapter.h"
#include "OpenAIImageAdapter.h"
#include "GeminiImageAdapter.h"
#include "OpenRouterImageAdapter.h"
#include "HuggingFaceAdapter.h"
#include "HuggingFaceImageAdapter.h"
#include "RunwareModelSearch.h"
#include "MemoryVideoMedia.h"
#include "VideoLibraryFileStore.h"
#include "VideoViewModel.h"
#include "HuggingFaceHubSearchClient.h"
#include "HuggingFaceInferenceModelSearchClient.h"
#include "ImageModelSearchSource.h"
#include "ProviderRegistry.h"
#include "ProviderRouter.h"
#include "ProviderSettingsCoordinator.h"
#include "ProviderSettingsStore.h"
#include "StoryCoordinator.h"
#include "StoryLibraryStore.h"
#include "RemoteResearchTools.h"
#include "RuntimeCommands.h"
#include "RuntimeMonitor.h"
#include "ServiceControls.h"
#include "RuntimeProcessEnvironmentBuilder.h"
#include "SettingsWindow.h"
#include "StackViewModel.h"
#include "SystemLocalRuntimeEnvironment.h"
#include "SystemLocalStorageFilesystemInspector.h"
#include "SystemManagedProcessLauncher.h"
#include "SpeechPendingStops.h"
#include "SpeechViewModel.h"
#include "TessaryAdmission.h"
#include "TextSizeCommands.h"
#include "TextSizeKeyMonitor.h"
#include "ToolSettingsStore.h"
#include "UnsupportedOnDeviceLanguageModelService.h"
#include "UserDefaults.h"
#include "UserDefaultsLocalModelStorageBookmarks.h"
#include "WorkspaceLocalProviderAdapter.h"
#include "XAIChatBackend.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QProcessEnvironment>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcApp, "tessary.app")

constexpr qint64 maximumStreamBytes = 16'777'216;
// The most a harness conversation fixture may hold.
constexpr qint64 maximumFixtureBytes = 64 * 1024 * 1024;

// The fixture conversations a harness run starts with: kept in memory, never written.
QList<ChatConversation> fixtureConversations(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFixtureBytes) {
        qCWarning(lcApp) << "Cannot read the conversation fixture" << path;
        return {};
    }
    try {
        return json::decode<QList<ChatConversation>>(file.readAll());
    } catch (const TessaryError &error) {
        qCWarning(lcApp) << "The conversation fixture is not valid:" << error.message();
        return {};
    }
}

// The product's privacy policy, linked from the Settings window.
QUrl privacyPolicyURL()
{
    return QUrl(QStringLiteral("https://www.vandrel.com/tessary/privacy.html"));
}

// The product's support page, linked from the About tab.
QUrl supportURL()
{
    return QUrl(QStringLiteral("https://www.vandrel.com/tessary/support.html"));
}

// Test Connection and the checks after a save: a live discovery of the one provider. The
// OpenAI-compatible server is forgotten first, so a changed base URL is asked afresh.
QCoro::Task<QList<ModelDescriptor>> discoverProviderModels(std::shared_ptr<ProviderRegistry> registry,
                                                           ProviderID provider)
{
    if (provider == ProviderID::openAICompatible)
        registry->invalidate(provider);
    co_return co_await registry->refreshModels(provider);
}

QCoro::Task<> refreshAppModelLists(QPointer<TessaryApp> app)
{
    if (app)
        co_await app->refreshModelLists();
}

QCoro::Task<> refreshStoryModelLists(QPointer<StoryCoordinator> stories, bool refreshLocalCatalog)
{
    if (stories)
        co_await stories->refreshModels(refreshLocalCatalog);
}

// The research tools on the system's resolver and TLS trust; none under the test harness,
// which never leaves this computer.
ChatToolSettingsFromStore::ToolsFactory researchTools(bool isRunningUnderTests)
{
    if (isRunningUnderTests)
        return {};
    return [](const RemoteToolConfiguration &configuration) -> std::shared_ptr<RemoteToolExecuting> {
        return RemoteResearchTools::system(configuration);
    };
}

// A provider's key, read through the settings store at the moment a request needs it.
ProviderCredentialSource credentialSource(ProviderSettingsStore &settings, ProviderID provider)
{
    return [store = QPointer<ProviderSettingsStore>(&settings), provider]() -> QCoro::Task<std::optional<QString>> {
        if (!store)
            co_return std::nullopt;
        co_return co_await store->credential(provider);
    };
}

// The local bridge's address: loopback, on the port TESSARY_BRIDGE_PORT names (the variable
// the bridge itself listens by, so an app and a bridge started with it meet), else 5300.
QUrl localBridgeURL(const QProcessEnvironment &environment)
{
    QUrl url = KelvoInferenceBackend::defaultBaseURL();
    const QString port = environment.value(QStringLiteral("TESSARY_BRIDGE_PORT"));
    if (port.isEmpty())
        return url;
    bool ok = false;
    const uint value = port.toUInt(&ok);
    if (!ok || value == 0 || value > 65535) {
        qCWarning(lcApp) << "TESSARY_BRIDGE_PORT is not a port number; the local bridge is looked for on" << url.port();
        return url;
    }
    url.setPort(int(value));
    return url;
}

// Ollama's address: loopback port 11434, or the loopback address OLLAMA_HOST names (the
// variable Ollama's own tools and the bridge read). A host elsewhere is not the local runtime.
QUrl localOllamaURL(const QProcessEnvironment &environment)
{
    const QUrl standard = LocalServiceEndpoints().ollama;
    QString text = environment.value(QStringLiteral("OLLAMA_HOST")).trimmed();
    if (text.isEmpty())
        return standard;
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("http://"));
    const QUrl url(text, QUrl::StrictMode);
    const QString host = url.host();
    const bool loopback = host == u"127.0.0.1" || host == u"localhost" || host == u"::1" || host == u"0.0.0.0";
    if (!url.isValid() || url.scheme() != u"http" || !loopback || !url.userInfo().isEmpty()) {
        qCWarning(lcApp) << "OLLAMA_HOST is not a loopback http address; Ollama is looked for on" << standard.port();
        return standard;
    }
    QUrl local = standard;
    local.setPort(url.port(standard.port()));
    return local;
}

// The folder panel of the model-folder choice: a directory dialog over the active window that
// reports its answer when it closes, never blocking the caller.
void showModelFolderPanel(const ModelFolderPanelRequest &request, std::function<void(std::optional<QUrl>)> done)
{
    auto *dialog = new QFileDialog(QApplication::activeWindow(), request.message, request.directory.toLocalFile());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && chosen.size() == 1)
            done(QUrl::fromLocalFile(chosen.constFirst()));
        else
            done(std::nullopt);
    });
    dialog->open();
}

} // namespace

QList<ProviderID> TessaryApp::allProviders()
{
    QList<ProviderID> providers;
    for (const auto &entry : RawValueEnum<ProviderID>::values)
        providers.append(entry.first);
    return providers;
}

TessaryApp::TessaryApp(HarnessSetup harness, QObject *parent)
    : QObject(parent)
    , m_isRunningUnderTests(HarnessSetup::isRunningUnderTests())
    , m_harness(std::move(harness))
{
    AccessibilityEventThinning::install();
    ButtonKeyboardActivation::install();
    ComboBoxAccessibility::install();
    LineEditFocusAccessibility::install();
    KeyboardOpenedMenus::install();
    DialogFocusReturn::install();
    // Clips are decoded through FFmpeg; chosen before any media object exists.
    useFFmpegMediaBackend();
    // 1. The Settings window starts at its first tab; the value lives in m_selectedSettingsTab.

    // 2. Shared URL cache: no transport of this app ever installs a disk cache, and each
    //    provider transport keeps nothing between requests, so there is nothing to empty.

    // 3. Preferences of an older sandboxed build: there never was one on Linux.

    // The standard defaults. Under the harness they are a fresh temporary suite as well, so
    // a run never reads or writes the user's settings (text size, onboarding included).
    if (m_isRunningUnderTests) {
        m_standardDefaults = UserDefaults::temporary();
        if (m_harness.onboardingCompleted)
            m_standardDefaults->setBool(ContentView::onboardingKey(), true);
    } else {
        m_standardDefaults = std::make_unique<UserDefaults>();
    }

    // 4. The local runtime manager, on the local runtime's HTTP client (which the bridge's
    //    clients share below) and a launcher over the environment of this moment. Under the
    //    harness its model folders are chosen in a suite of their own.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QUrl bridgeURL = localBridgeURL(environment);
    const QUrl ollamaURL = localOllamaURL(environment);
    const auto localSession = std::make_shared<KelvoHTTPClient>();
    {
        auto launcher =
            std::make_shared<SystemManagedProcessLauncher>(std::make_shared<RuntimeProcessEnvironmentBuilder>(
                RuntimeProcessEnvironmentBuilder::capturingProcessEnvironment()));
        StackViewModel::Configuration stack{
            StackService(localSession, std::move(launcher), {bridgeURL, ollamaURL, LocalServiceEndpoints().speech})};
        stack.defaults = m_standardDefaults.get();
        stack.modelFolderPanel = showModelFolderPanel;
        if (m_isRunningUnderTests) {
            // Inspected at once rather than in the background: a harness run may end before a
            // background inspection could report, and nothing of it may outlive the run.
            m_testModelFolderDefaults = UserDefaults::temporary();
            stack.modelStorage = std::make_shared<LocalModelStorageStore>(
                std::make_shared<UserDefaultsLocalModelStorageBookmarks>(*m_testModelFolderDefaults),
                std::make_shared<SystemLocalStorageFilesystemInspector>(),
                std::make_shared<SystemLocalRuntimeEnvironment>(), QUrl::fromLocalFile(QDir::homePath()));
            if (m_harness.resourceFolder)
                stack.resourceFolders = {*m_harness.resourceFolder};
        }
        m_stack = StackViewModel::make(std::move(stack));
    }

    // 5. Defaults and credentials of the settings stores.
    if (m_isRunningUnderTests) {
        m_fixtureSettingsDefaults = UserDefaults::temporary();
        m_credentials = std::make_shared<AppFixtureCredentialStore>();
    } else {
        // The keyring's checks for stored keys wait until the window has painted: its work and
        // its answers would only delay the first frame.
        m_heldCredentialChecks = std::make_shared<DeferredCredentialChecks>(KeychainCredentialStore::system());
        m_credentials = m_heldCredentialChecks;
    }

    // A settings change the disk refuses is told to the user rather than lost at the next start.
    connect(m_standardDefaults.get(), &UserDefaults::writeFailed, this, &TessaryApp::reportUnsavedSettings);
    if (&settingsDefaults() != m_standardDefaults.get())
        connect(&settingsDefaults(), &UserDefaults::writeFailed, this, &TessaryApp::reportUnsavedSettings);

    // 6. Tool settings, over the same defaults and keyring as the provider settings.
    m_toolSettings = std::make_unique<ToolSettingsStore>(settingsDefaults(), m_credentials);

    // 7. Persistent stores. Under the harness the stories are kept in memory only.
    if (m_isRunningUnderTests) {
        if (m_harness.conversationsFile)
            m_conversationStore =
                std::make_shared<InMemoryChatConversationStore>(fixtureConversations(*m_harness.conversationsFile));
        else
            m_conversationStore = std::make_shared<AppFixtureConversationStore>();
    } else {
        m_conversationStore = std::make_shared<ChatConversationFileStore>(
            ChatConversationFileStore::defaultRootDirectory(), LocalDataTrash::system());
    }
    if (m_isRunningUnderTests) {
        m_storyStore = std::make_shared<PrivateStoryLibraryStore>(PrivateStoryLibraryStore::defaultLoadImageData({}));
    } else {
        StoryLibraryStore::Configuration stories;
        stories.rootDirectory = StoryLibraryStore::defaultRootDirectory();
        stories.trash = LocalDataTrash::system();
        stories.download = IllustrationDownloadConfiguration::system();
        m_storyStore = std::make_shared<StoryLibraryStore>(std::move(stories));
    }

    // 8. The prompt library: an empty one that never writes under the harness.
    if (m_isRunningUnderTests)
        m_promptLibraryStorage = std::make_shared<AppFixturePromptLibraryStore>();
    else
        m_promptLibraryStorage = std::make_shared<PromptLibraryFileStore>(
            PromptLibraryFileStore::defaultRootDirectory(), LocalDataTrash::system());
    m_promptLibrary = std::make_unique<PromptLibraryStore>(m_promptLibraryStorage);

    // 9. The providers.
    m_providers = allProviders();
    // A provider that cannot run on this platform is never enabled, by default or by an old
    // stored list.
    QSet<ProviderID> providerSet;
    for (const ProviderID provider : std::as_const(m_providers)) {
        if (runsOnThisPlatform(provider))
            providerSet.insert(provider);
    }

    // 10. The idle-model reclaimer, talking to Ollama and the local bridge through the local
    //     runtime's HTTP client, which the bridge's chat client shares.
    OllamaIdleModelReclaimer::Configuration reclaiming;
    reclaiming.baseURL = ollamaURL;
    reclaiming.bridgeURL = bridgeURL;
    reclaiming.session = localSession;
    auto reclaimer = std::make_shared<OllamaIdleModelReclaimer>(std::move(reclaiming));

    // 11. Provider settings.
    m_providerSettings = std::make_unique<ProviderSettingsStore>(settingsDefaults(), m_credentials, providerSet);

    // 12. The local bridge's chat client and its image client.
    auto bridgeChat = std::make_shared<KelvoInferenceBackend>(bridgeURL, localSession);
    KelvoImageBackend::Configuration bridgeImages;
    bridgeImages.baseURL = bridgeURL;
    bridgeImages.client = localSession;
    bridgeImages.recovery = std::make_shared<LocalImageAdmissionRecovery>();
    auto bridgeImageClient = KelvoImageBackend::make(std::move(bridgeImages));

    // 13. Remote providers, each with its own transport and its own credential source.
    const auto transport = [] { return std::make_shared<ProviderHTTPTransport>(); };
    // Runware: the models adopted from its catalogue, shared by its catalogue and image adapters.
    const auto runwareModels = std::make_shared<RunwareDiscoveredModelStore>(settingsDefaults());
    m_runwareModels = runwareModels;
    auto runware = std::make_shared<RunwareCatalogAdapter>(
        credentialSource(*m_providerSettings, ProviderID::runware),
        std::make_shared<RunwareModelSearchClient>(RunwareModelSearchClient::Configuration{transport()}),
        runwareModels);
    RunwareImageAdapter::Configuration runwareImaging;
    runwareImaging.transport = transport();
    runwareImaging.credential = credentialSource(*m_providerSettings, ProviderID::runware);
    runwareImaging.discoveredModels = runwareModels;
    auto runwareImages = std::make_shared<RunwareImageAdapter>(std::move(runwareImaging));
    auto ollamaCloud = std::make_shared<OllamaCloudAdapter>(
        OllamaCloudAdapter::Configuration{transport(), credentialSource(*m_providerSettings, ProviderID::ollamaCloud)});
    auto ollamaCloudChat = std::make_shared<OllamaCloudChatBackend>(*ollamaCloud);
    auto openAI = std::make_shared<OpenAIAdapter>(OpenAIAdapter::Configuration{
        transport(), credentialSource(*m_providerSettings, ProviderID::openAI), maximumStreamBytes});
    auto openAIChat = std::make_shared<OpenAIChatBackend>(*openAI);
    auto anthropic = std::make_shared<AnthropicAdapter>(
        NativeProviderConnection{transport(), credentialSource(*m_providerSettings, ProviderID::anthropic),
                                 anthropicOrigin(), maximumStreamBytes});
    auto anthropicChat = std::make_shared<AnthropicChatBackend>(*anthropic);
    auto gemini = std::make_shared<GeminiAdapter>(GeminiAdapter::Configuration{NativeProviderConnection{
        transport(), credentialSource(*m_providerSettings, ProviderID::gemini), geminiOrigin(), maximumStreamBytes}});
    auto geminiChat = std::make_shared<GeminiChatBackend>(*gemini);
    auto cohere = std::make_shared<CohereAdapter>(CohereAdapter::Configuration{NativeProviderConnection{
        transport(), credentialSource(*m_providerSettings, ProviderID::cohere), cohereOrigin(), maximumStreamBytes}});
    auto cohereChat = std::make_shared<CohereChatBackend>(*cohere);

    auto mistral = std::make_shared<MistralAdapter>(OpenAIStyleChatEngine(
        MistralAdapter::engineConfiguration(transport(), credentialSource(*m_providerSettings, ProviderID::mistral))));
    auto mistralChat = std::make_shared<MistralChatBackend>(*mistral);
    auto perplexity = std::make_shared<PerplexityAdapter>(OpenAIStyleChatEngine(PerplexityAdapter::engineConfiguration(
        transport(), credentialSource(*m_providerSettings, ProviderID::perplexity))));
    auto perplexityChat = std::make_shared<PerplexityChatBackend>(*perplexity);
    auto xAI = std::make_shared<XAIAdapter>(
        XAIAdapter::Configuration{transport(), credentialSource(*m_providerSettings, ProviderID::xAI)});
    auto xAIChat = std::make_shared<XAIChatBackend>(*xAI);

    // Hugging Face: one chat catalogue that discovery fills and every chat turn checks, and one
    // store of adopted image models that its chat and image adapters share.
    const auto huggingFaceImageModels = std::make_shared<HuggingFaceDiscoveredImageModelStore>(settingsDefaults());
    HuggingFaceAdapter::Configuration huggingFaceConfiguration;
    huggingFaceConfiguration.transport = transport();
    huggingFaceConfiguration.credential = credentialSource(*m_providerSettings, ProviderID::huggingFace);
    huggingFaceConfiguration.chatCatalog = std::make_shared<HuggingFaceChatCatalog>();
    huggingFaceConfiguration.adoptedImageModels = [huggingFaceImageModels] {
        return huggingFaceImageModels->descriptors();
    };
    auto huggingFace = std::make_shared<HuggingFaceAdapter>(std::move(huggingFaceConfiguration));
    auto huggingFaceChat = std::make_shared<HuggingFaceChatBackend>(*huggingFace);
    // OpenRouter: one image catalogue cache, which its image adapter will share.
    const auto openRouterCatalogCache = std::make_shared<OpenRouterCatalogCache>();
    auto openRouter = std::make_shared<OpenRouterAdapter>(OpenRouterCatalogClient::Configuration{
        transport(), credentialSource(*m_providerSettings, ProviderID::openRouter), openRouterCatalogCache});
    auto openRouterChat = std::make_shared<OpenRouterChatBackend>(*openRouter);

    // The cloud image adapters, each with a transport of its own.
    auto xAIImages = std::make_shared<XAIImageAdapter>(
        XAIImageAdapter::Configuration{transport(), credentialSource(*m_providerSettings, ProviderID::xAI)});
    auto openAIImages = std::make_shared<OpenAIImageAdapter>(
        OpenAIImageAdapter::Configuration{transport(), credentialSource(*m_providerSettings, ProviderID::openAI)});
    auto geminiImages = std::make_shared<GeminiImageAdapter>(
        GeminiImageAdapter::Configuration{transport(), credentialSource(*m_providerSettings, ProviderID::gemini)});
    const auto openRouterImageTransport = transport();
    auto openRouterImages = std::make_shared<OpenRouterImageAdapter>(OpenRouterImageAdapter::Configuration{
        openRouterImageTransport, credentialSource(*m_providerSettings, ProviderID::openRouter),
        std::make_shared<OpenRouterCatalogClient>(OpenRouterCatalogClient::Configuration{
            openRouterImageTransport, credentialSource(*m_providerSettings, ProviderID::openRouter),
            openRouterCatalogCache})});
    HuggingFaceImageAdapter::Configuration huggingFaceImaging;
    huggingFaceImaging.transport = transport();
    huggingFaceImaging.credential = credentialSource(*m_providerSettings, ProviderID::huggingFace);
    huggingFaceImaging.discoveredModels = huggingFaceImageModels;
    auto huggingFaceImages = std::make_shared<HuggingFaceImageAdapter>(std::move(huggingFaceImaging));

    OpenAICompatibleAdapter::EndpointProvider endpoint =
        [settings =
             QPointer<ProviderSettingsStore>(m_providerSettings.get())]() -> QCoro::Task<OpenAICompatibleEndpoint> {
        co_return OpenAICompatibleAdapter::endpointFromSavedBaseURL(settings ? settings->openAICompatibleBaseURL()
                                                                             : std::nullopt);
    };
    OpenAIStyleChatEngine::Configuration compatibleEngine = OpenAICompatibleAdapter::engineConfiguration(
        transport(), credentialSource(*m_providerSettings, ProviderID::openAICompatible), endpoint);
    compatibleEngine.maximumStreamBytes = maximumStreamBytes;
    auto compatible = std::make_shared<OpenAICompatibleAdapter>(OpenAIStyleChatEngine(compatibleEngine), endpoint);
    auto compatibleChat = std::make_shared<OpenAICompatibleChatBackend>(*compatible);

    // The system's on-device model: Linux has none, so it reports itself unavailable.
    auto onDeviceModel = std::make_shared<UnsupportedOnDeviceLanguageModelService>();
    const AppleIntelligenceAdapter::AvailabilityProbe onDeviceAvailability = [onDeviceModel] {
        return currentAppleIntelligenceAvailability(*onDeviceModel);
    };
    auto onDevice = std::make_shared<AppleIntelligenceAdapter>(onDeviceAvailability);
    auto onDeviceChat = std::make_shared<AppleIntelligenceChatBackend>(onDeviceAvailability, onDeviceModel);

    // Managed MLX: each reply's worker is configured from the text runtime's model folder. The
    // model storage store is made on first use until the local stack owns it.
    auto modelStorage = std::make_shared<std::unique_ptr<LocalModelStorageStore>>();
    auto managedMLX = std::make_shared<LocalMLXAdapter>();
    auto managedMLXChat = std::make_shared<LocalMLXChatBackend>(
        [modelStorage, defaults = &settingsDefaults()]() -> QCoro::Task<OwnedMLXConfiguration> {
            if (!*modelStorage)
                *modelStorage = LocalModelStorageStore::system(*defaults);
            co_return OwnedMLXConfiguration::make(OwnedMLXWorkerKind::text, **modelStorage);
        });

    // 14. The registry's adapters: the local bridge's workspace adapter first, Managed MLX after it.
    //     The bridge's one provider entry carries its chat models and its image models together.
    WorkspaceLocalProviderAdapter::ModelSource bridgeChatModels = [bridgeChat] { return bridgeChat->localModels(); };
    WorkspaceLocalProviderAdapter::ModelSource bridgeImageModels = [bridgeImageClient] {
        return bridgeImageClient->imageModels();
    };
    m_adapters = {std::make_shared<WorkspaceLocalProviderAdapter>(bridgeChat, std::move(bridgeChatModels),
                                                                  std::move(bridgeImageModels)),
                  managedMLX,
                  onDevice,
                  ollamaCloud,
                  openAI,
                  anthropic,
                  gemini,
                  cohere,
                  mistral,
                  perplexity,
                  huggingFace,
                  xAI,
                  openRouter,
                  compatible,
                  runware};

    // 15. Chat backends. 16. Image backends: the bridge's and the cloud providers'.
    ProviderRouter::ChatBackends chatBackends{{ProviderID::appleIntelligence, onDeviceChat},
                                              {ProviderID::ollamaCloud, ollamaCloudChat},
                                              {ProviderID::openAI, openAIChat},
                                              {ProviderID::anthropic, anthropicChat},
                                              {ProviderID::gemini, geminiChat},
                                              {ProviderID::cohere, cohereChat},
                                              {ProviderID::mistral, mistralChat},
                                              {ProviderID::perplexity, perplexityChat},
                                              {ProviderID::huggingFace, huggingFaceChat},
                                              {ProviderID::xAI, xAIChat},
                                              {ProviderID::openRouter, openRouterChat},
                                              {ProviderID::openAICompatible, compatibleChat},
                                              {ProviderID::localKelvo, bridgeChat},
                                              {ProviderID::localMLX, managedMLXChat}};
    m_chatBackendProviders = {ProviderID::appleIntelligence,
                              ProviderID::ollamaCloud,
                              ProviderID::openAI,
                              ProviderID::anthropic,
                              ProviderID::gemini,
                              ProviderID::cohere,
                              ProviderID::mistral,
                              ProviderID::perplexity,
                              ProviderID::huggingFace,
                              ProviderID::xAI,
                              ProviderID::openRouter,
                              ProviderID::openAICompatible,
                              ProviderID::localKelvo,
                              ProviderID::localMLX};

    // 17. Registry, reading the settings afresh for every decision.
    m_registry =
        std::make_shared<ProviderRegistry>(m_adapters,
                                           [settings = QPointer<ProviderSettingsStore>(
                                                m_providerSettings.get())]() -> QCoro::Task<ProviderSettingsSnapshot> {
                                               if (!settings)
                                                   co_return ProviderSettingsSnapshot{};
                                               co_return co_await settings->snapshot();
                                           });

    // 18. Router, with the process's one admission gate: it hands local backends out only
    //     behind admission, which keeps the leases of unconfirmed image stops in one place.
    m_admission = std::make_shared<TessaryAdmission>();
    const ProviderRouter::ImageBackends imageBackends{{ProviderID::localKelvo, bridgeImageClient},
                                                      {ProviderID::runware, runwareImages},
                                                      {ProviderID::xAI, xAIImages},
                                                      {ProviderID::openAI, openAIImages},
                                                      {ProviderID::gemini, geminiImages},
                                                      {ProviderID::openRouter, openRouterImages},
                                                      {ProviderID::huggingFace, huggingFaceImages}};
    m_imageBackendProviders = imageBackends.keys();
    std::sort(m_imageBackendProviders.begin(), m_imageBackendProviders.end());
    m_router = std::make_shared<ProviderRouter>(
        m_registry, chatBackends, imageBackends, &SystemResourceSnapshot::current, m_admission, reclaimer,
        std::make_shared<AdmittedLocalBackends>(std::make_shared<LocalImageAdmissionRecovery>()));

    // 19. Chat, with the tools the tool settings allow at the start of each turn. The network
    //     tools never reach the network under the test harness.
    ChatViewModel::Configuration chat;
    chat.service = bridgeChat;
    chat.defaults = &settingsDefaults();
    chat.toolSettings =
        std::make_shared<ChatToolSettingsFromStore>(*m_toolSettings, researchTools(m_isRunningUnderTests));
    chat.providerRegistry = m_registry;
    chat.providerRouter = m_router;
    chat.providerSettings = m_providerSettings.get();
    chat.availableProviders = m_providers;
    chat.conversationStore = m_conversationStore;
    m_chatModel = std::make_unique<ChatViewModel>(std::move(chat));

    // 20. Images: the workspace's state over the bridge's image client, the providers and the
    //     process-wide cloud scheduler; its gallery and queue stores are the defaults.
    ImageGenerationViewModel::Configuration images;
    images.service = bridgeImageClient;
    images.baseURL = bridgeURL;
    images.providerRegistry = m_registry;
    images.providerRouter = m_router;
    images.providerSettings = m_providerSettings.get();
    images.availableProviders = m_providers;
    images.cloudScheduler = &CloudMediaScheduler::shared();
    addLocalImageRuns(images.runs);
    images.runs.cloud = imageCloudBatchRun();
    m_imageModel = std::make_unique<ImageGenerationViewModel>(std::move(images));

    // 20b. The image model search: Runware, HF Inference and the Hub, adopting into the
    //      stores the adapters read and selecting through the image workspace.
    m_localImages = localImageModelInstalling(*m_stack);
    ImageModelSearchSource::Dependencies search;
    search.settings = m_providerSettings.get();
    search.invalidate = [registry = m_registry](ProviderID provider) { registry->invalidate(provider); };
    search.replaceImageModels = [registry = m_registry](const QList<ModelDescriptor> &models, ProviderID provider) {
        registry->replaceImageModels(models, provider);
    };
    search.localImages = m_localImages.get();
    search.imageRuntimeIsInstalled = [stack = m_stack](const QUrl &) { return stack->hasLocalImageRuntime(); };
    search.runwareSearch =
        std::make_shared<RunwareModelSearchClient>(RunwareModelSearchClient::Configuration{transport()});
    search.runwareStore = m_runwareModels;
    const auto inferenceSearch = std::make_shared<HuggingFaceInferenceModelSearchClient>(
        HuggingFaceInferenceModelSearchClient::Configuration{transport()});
    search.inference.search = [inferenceSearch](QString query, CancellationToken cancellation) {
        return inferenceSearch->search(std::move(query), std::move(cancellation));
    };
    search.inference.add = [huggingFaceImageModels](const InferenceImageSearchModel &model) {
        return huggingFaceImageModels->add(model);
    };
    search.inference.imageModelDescriptors = [huggingFaceImageModels] {
        return HuggingFaceAdapter::imageModelDescriptors(huggingFaceImageModels->descriptors());
    };
    search.inference.descriptor = [](const InferenceImageSearchModel &model) { return model.descriptor(); };
    search.hubSearch =
        std::make_shared<HuggingFaceHubSearchClient>(HuggingFaceHubSearchClient::Configuration{transport()});
    search.availableProviders = QSet<ProviderID>(m_providers.begin(), m_providers.end());
    const QPointer<TessaryApp> app(this);
    search.selectAdoptedModel = [app](ModelID model) -> QCoro::Task<bool> {
        if (!app || !app->m_imageModel || !app->m_imageModel->providerRegistry())
            co_return false;
        app->m_imageModel->setPendingAdoptedModelID(model);
        co_await app->m_imageModel->refreshModels();
        co_return app && app->m_imageModel->selectedProviderModelID() == model;
    };
    search.selectListedModel = [app](const ModelID &model) {
        return app && app->m_imageModel && app->m_imageModel->selectModelIfAvailable(model);
    };
    search.selectWhenDownloaded = [app](const ModelID &model) {
        if (!app || !app->m_imageModel || !app->m_imageModel->providerRegistry()
            || model.providerID() != ProviderID::localKelvo)
            return;
        app->m_imageModel->setBrowserDownload(BrowserDownload{model, app->m_providerSettings->selectedImageModel()});
        app->m_imageModel->setUnresolvedDownloadedModelID(std::nullopt);
    };
    m_imageModelSearch = std::make_shared<ImageModelSearchSource>(std::move(search));

    // 21. The upscaler: gallery upscales run through the tessary-worker program on the image
    //     server local generation uses, behind the one admission gate.
    ManagedImageUpscaler::Configuration upscaling;
    upscaling.admission = m_admission;
    upscaling.configuration = []() -> QCoro::Task<OwnedMLXConfiguration> {
        co_return OwnedMLXConfiguration::upscaleWorker();
    };
    m_imageModel->upscaleController().setBackend(std::make_shared<ManagedImageUpscaler>(std::move(upscaling)));

    // 22. Research: the artifacts of the active conversation and the inspector beside the chat.
    m_research = std::make_unique<ResearchViewModel>(m_chatModel.get());

    // 23. Stories: the one coordinator over the story store, sharing the cloud scheduler; its
    //     illustration queue lies beside an on-disk library ("Stories/Media"), in memory otherwise.
    StoryCoordinator::Configuration stories;
    stories.store = m_storyStore;
    stories.registry = m_registry;
    stories.router = m_router;
    stories.settings = m_providerSettings.get();
    stories.availableProviders = m_providers;
    stories.cloudScheduler = &CloudMediaScheduler::shared();
    stories.isRunningUnderTests = m_isRunningUnderTests;
    if (m_isRunningUnderTests)
        stories.illustrationQueueStore = m_harness.illustrationQueue;
    m_storyModel = std::make_unique<StoryCoordinator>(std::move(stories));

    // 24. Speech: the bridge's speech client under the one admission gate, and the one speech
    //     view model of the app, with what the speech page reads of the runtime.
    KelvoSpeechBackend::Configuration speech;
    speech.baseURL = bridgeURL;
    speech.transport = std::make_shared<ProviderHTTPTransport>();
    speech.resources = &SystemResourceSnapshot::current;
    speech.admission = m_admission;
    speech.pendingStops = std::make_shared<SpeechPendingStops>();
    m_speechModel = std::make_unique<SpeechViewModel>(std::make_shared<KelvoSpeechBackend>(std::move(speech)));
    m_speechModel->setDefaults(m_standardDefaults.get());
    // Its health is asked with the other services' ("Refresh Services", at start-up and by the
    // runtime monitor), and again whenever the bridge's health changes or an operation of the
    // stack (such as starting the bridge) ends.
    m_speechRuntime = std::make_unique<BridgeSpeechRuntime>(bridgeURL, m_stack.get());
    for (auto signal : {&StackViewModel::healthChanged, &StackViewModel::operationEnded})
        connect(m_stack.get(), signal, m_speechRuntime.get(),
                [speech = QPointer<BridgeSpeechRuntime>(m_speechRuntime.get())] {
                    startDetached([speech]() -> QCoro::Task<> {
                        if (speech)
                            co_await speech->refresh();
                    });
                });

    // 25. Video: Runware's image-to-video model over the library in the app folder.
    RunwareVideoAdapter::Configuration videoService;
    videoService.transport = std::make_shared<ProviderHTTPTransport>();
    videoService.credential = credentialSource(*m_providerSettings, ProviderID::runware);
    VideoViewModel::Configuration video;
    video.service = std::make_shared<RunwareVideoAdapter>(std::move(videoService));
    video.store = std::make_shared<VideoLibraryFileStore>();
    // Read off the interface thread: the window does not wait for a large library.
    video.loadsInBackground = true;
    m_videoModel = std::make_unique<VideoViewModel>(std::move(video));

    // 26. The cleanup workspace: what the local data cleanup stops, empties, deletes and resets
    //     besides files.
    {
        AppLocalDataCleanupWorkspace::Configuration cleanup;
        cleanup.workspaces = AppLocalDataCleanupWorkspace::Workspaces::of(m_chatModel.get(), m_imageModel.get(),
                                                                          m_videoModel.get(), m_storyModel.get());
        cleanup.prompts = m_promptLibrary.get();
        cleanup.providerSettings = m_providerSettings.get();
        cleanup.toolSettings = m_toolSettings.get();
        cleanup.preferences = LocalDataPreferenceDomains::current(*m_standardDefaults);
        cleanup.networkCaches = std::make_shared<SystemNetworkCacheClearer>();
        cleanup.trash = LocalDataTrash::system();
        cleanup.preferencesReset = [this] {
            if (m_mainWindow)
                m_mainWindow->forgetGeometry();
        };
        m_stack->setCleanupWorkspace(std::make_shared<AppLocalDataCleanupWorkspace>(std::move(cleanup)));
    }

    // 27. The local-work hooks. A chat turn on a bridge model is local work as well: the
    //     automatic update waits for it, and a restart stops it first (and waits for the stop
    //     to be confirmed), instead of cutting the reply off and leaving its stop unconfirmed
    //     on a bridge that is gone. The image and story workspaces join these.
    const auto chatWorksLocally = [chat = QPointer<ChatViewModel>(m_chatModel.get())] {
        const bool busy = chat && (chat->isGenerating() || chat->isStopping());
        return busy && chat->selectedProviderModelID()
               && chat->selectedProviderModelID()->providerID() == ProviderID::localKelvo;
    };
    m_stack->setLocalImageWorkIsActive(chatWorksLocally);
    m_stack->setCancelLocalImageWork(
        [chat = QPointer<ChatViewModel>(m_chatModel.get()), chatWorksLocally]() -> QCoro::Task<> {
            if (!chatWorksLocally())
                co_return;
            if (chat->isGenerating())
                chat->cancelGeneration();
            while (chat && (chat->isGenerating() || chat->isStopping()))
                co_await qCoro(chat.data(), &ChatViewModel::isStoppingChanged, std::chrono::seconds(1));
        });

    // 28. The image model search joins here.

    m_privateMode =
        std::make_unique<PrivateModeController>(settingsDefaults(), std::make_unique<LinuxWindowCaptureProtection>());
    m_privateMode->registerParticipant(*m_chatModel);
    m_privateMode->registerParticipant(*m_imageModel);
    m_privateMode->registerParticipant(*m_storyModel);
    m_privateMode->registerParticipant(*m_speechModel);
    m_privateMode->registerParticipant(*m_videoModel);
    m_privateMode->registerParticipant(*m_promptLibrary);

    // The shield covers every window of the app while another application is in front. A
    // harness run decides when the app counts as active, so pictures do not depend on focus.
    if (m_isRunningUnderTests)
        m_activity = std::make_unique<ManualApplicationActivity>(true);
    else
        m_activity = std::make_unique<ApplicationActivity>();
    m_shield = std::make_unique<PrivateModeShield>(*m_privateMode, *m_activity);
}

TessaryApp::~TessaryApp()
{
    // Windows first: they point at everything below.
    m_shield.reset();
    m_settingsWindow.reset();
    m_settingsCoordinator.reset();
    m_mainWindow.reset();
    m_onboardingCoordinator.reset();
}

LocalSetupServices TessaryApp::localSetupServices() const
{
    LocalSetupServices services = LocalSetupServices::system();
    const std::weak_ptr<StackViewModel> weak = m_stack;
    const auto on = [weak](auto operation) {
        return [weak, operation](auto &&...arguments) {
            if (const std::shared_ptr<StackViewModel> stack = weak.lock())
                operation(*stack, arguments...);
        };
    };
    services.startOllama = on([](StackViewModel &stack, const QUrl &executable) { stack.startOllama(executable); });
    services.pullOllamaModel = on([](StackViewModel &stack, const QString &model) { stack.pullOllamaModel(model); });
    services.chooseModelFolder =
        on([](StackViewModel &stack, LocalRuntimeID runtime) { stack.chooseModelFolder(runtime); });
    services.installSpeechRuntime = on([](StackViewModel &stack) { stack.installSpeechRuntime(); });
    services.repairSpeechRuntime = on([](StackViewModel &stack) { stack.repairSpeechRuntime(); });
    services.downloadSpeechModel = on([](StackViewModel &stack) { stack.downloadSpeechModel(); });
    services.installLocalImageRuntime = on([](StackViewModel &stack) { stack.installLocalImageRuntime(); });
    services.prefetchImageModel =
        on([](StackViewModel &stack, const QString &model, const QString &progress, const QString &completion) {
            stack.prefetchImageModel(model, progress, completion);
        });
    // The mflux image runtime is built for Apple silicon only. Speech here is the offline
    // server over the system's python3 and espeak-ng, whose voices come with the package.
    services.imageRuntimeIsSupported = false;
    services.imagesComeFromServer = true;
    services.speechRuntimeIsSupported = true;
    services.speechUsesSystemVoices = true;
    return services;
}

QList<ProviderID> TessaryApp::adapterProviders() const
{
    QList<ProviderID> providers;
    for (const auto &adapter : m_adapters)
        providers.append(adapter->descriptor().id);
    return providers;
}

UserDefaults &TessaryApp::settingsDefaults() const
{
    return m_fixtureSettingsDefaults ? *m_fixtureSettingsDefaults : *m_standardDefaults;
}

ContentView &TessaryApp::showMainWindow()
{
    if (!m_mainWindow) {
        ContentView::Dependencies dependencies;
        dependencies.chatModel = m_chatModel.get();
        dependencies.imageModel = m_imageModel.get();
        dependencies.imageModelSearch = m_imageModelSearch;
        dependencies.refreshStoryModels =
            [stories = QPointer<StoryCoordinator>(m_storyModel.get())](bool refreshLocalCatalog) {
                return refreshStoryModelLists(stories, refreshLocalCatalog);
            };
        dependencies.providerRegistry = m_registry;
        dependencies.providerSettings = m_providerSettings.get();
        dependencies.privateMode = m_privateMode.get();
        dependencies.activity = m_activity.get();
        dependencies.promptLibrary = m_promptLibrary.get();
        dependencies.stack = m_stack.get();
        dependencies.defaults = m_standardDefaults.get();
        dependencies.isRunningUnderTests = m_isRunningUnderTests;
        // Harness pictures keep one fixed size.
        dependencies.remembersGeometry = !m_isRunningUnderTests;
        dependencies.speechModel = m_speechModel.get();
        dependencies.speechRuntime = m_speechRuntime.get();
        dependencies.videoModel = m_videoModel.get();
        dependencies.storyModel = m_storyModel.get();
        // The microphone, or the recorded file TESSARY_DICTATION_INPUT names.
        dependencies.dictationRecognizer = [] { return std::make_shared<PocketsphinxRecognizer>(); };
        dependencies.research = m_research.get();
        dependencies.imageLoader = [loader = GuardedImageLoader::system()](QUrl url, CancellationToken cancellation) {
            return loader.download(std::move(url), std::move(cancellation));
        };
        dependencies.openSettings = [this](std::optional<SettingsTab> tab) { openSettings(tab); };
        dependencies.refreshServices = [self = QPointer<TessaryApp>(this)] {
            startDetached([self]() -> QCoro::Task<> {
                if (self)
                    co_await self->refreshServices();
            });
        };
        dependencies.pullOllamaModel = [stack = std::weak_ptr<StackViewModel>(m_stack)](const QString &model) {
            if (const std::shared_ptr<StackViewModel> locked = stack.lock())
                locked->pullOllamaModel(model);
        };
        dependencies.makeOnboarding = [this](QWidget *parent, std::function<void()> completion) -> QDialog * {
            if (!m_onboardingCoordinator)
                m_onboardingCoordinator = std::make_unique<ProviderSettingsCoordinator>(
                    *m_providerSettings,
                    [registry = m_registry](ProviderID provider) { return discoverProviderModels(registry, provider); },
                    [self = QPointer<TessaryApp>(this)] { return refreshAppModelLists(self); });
            return new OnboardingView(*m_stack, *m_onboardingCoordinator, std::move(completion), localSetupServices(),
                                      privacyPolicyURL(), parent);
        };
        m_mainWindow = std::make_unique<ContentView>(std::move(dependencies));
        buildMenus(*m_mainWindow);
        if (!m_isRunningUnderTests) {
            // Each round of the monitor also asks the bridge whether its speech answers.
            m_runtimeMonitor = std::make_unique<RuntimeMonitor>(
                *m_stack, SystemClock::shared(),
                [speech = QPointer<BridgeSpeechRuntime>(m_speechRuntime.get())]() -> QCoro::Task<> {
                    if (speech)
                        co_await speech->refresh();
                });
            // The loop ends with the window: closing it cancels the monitoring task.
            auto monitoring = std::make_shared<CancellationSource>();
            connect(m_mainWindow.get(), &QObject::destroyed, this, [monitoring] { monitoring->cancel(); });
            // Nothing of ours asks the session bus before the first frame: the keyring is watched
            // from here on, and the held checks ask it what they missed.
            connect(m_mainWindow.get(), &ContentView::servicesStarting, this, [this, held = m_heldCredentialChecks] {
                m_providerSettings->watchKeyringService(QDBusConnection::sessionBus());
                if (held)
                    held->release();
            });
            connect(m_mainWindow.get(), &ContentView::servicesStarting, this,
                    [this, monitoring] { startDetached(m_runtimeMonitor->monitor(monitoring->token())); });
        }
    }
    m_mainWindow->show();
    // The text size keys work everywhere once the main window has been shown.
    TextSizeKeyMonitor::install(*m_standardDefaults);
    return *m_mainWindow;
}

void TessaryApp::reportUnsavedSettings(const QString &message)
{
    // A full disk refuses every change after the first: one notice is enough.
    if (m_unsavedSettingsNotice)
        return;
    auto *notice = new QMessageBox(QMessageBox::Warning, QStringLiteral("Settings Not Saved"), message, QMessageBox::Ok,
                                   m_mainWindow.get());
    notice->setObjectName(QStringLiteral("settings-not-saved"));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    m_unsavedSettingsNotice = notice;
    notice->open();
}

void TessaryApp::buildMenus(ContentView &window)
{
    QMenuBar *menuBar = window.menuBar();
    QMenu *appMenu = menuBar->addMenu(QStringLiteral("&Tessary"));
    auto *runtime = new RuntimeCommands(
        m_stack.get(),
        [&window] {
            if (QAction *refresh = window.findChild<QAction *>(QStringLiteral("toolbar-refresh-services")))
                refresh->trigger();
        },
        &window);
    runtime->addTo(*appMenu);
    appMenu->addSeparator();
    QAction *settings = appMenu->addAction(QStringLiteral("Settings…"));
    settings->setObjectName(QStringLiteral("open-settings"));
    // The standard Preferences key is empty outside KDE; Ctrl+, opens Settings on every desktop.
    QList<QKeySequence> settingsKeys = QKeySequence::keyBindings(QKeySequence::Preferences);
    if (const QKeySequence comma(Qt::CTRL | Qt::Key_Comma); !settingsKeys.contains(comma))
        settingsKeys.append(comma);
    settings->setShortcuts(settingsKeys);
    connect(settings, &QAction::triggered, this, [this] { openSettings(); });
    // The first-run sheet, on its welcome page, whenever it is wanted again.
    QAction *welcome = appMenu->addAction(QStringLiteral("Welcome to Tessary…"));
    welcome->setObjectName(QStringLiteral("open-welcome"));
    connect(welcome, &QAction::triggered, &window, [&window] { window.setHasCompletedOnboarding(false); });
    appMenu->addSeparator();
    QAction *quit = appMenu->addAction(QStringLiteral("Quit Tessary"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu *fileMenu = menuBar->addMenu(QStringLiteral("&File"));
    fileMenu->addAction(window.newConversationAction());
    m_privateModeCommands = new PrivateModeCommands(*m_privateMode, &window);
    m_privateModeCommands->addTo(*fileMenu);
    // Their shortcut works wherever the window has the focus.
    window.addAction(m_privateModeCommands->privateMode());

    QMenu *viewMenu = menuBar->addMenu(QStringLiteral("&View"));
    auto *textSize = new TextSizeCommands(*m_standardDefaults, &window);
    textSize->addTo(*viewMenu);
    window.addActions({runtime->refreshServices(), textSize->makeTextBigger(), textSize->makeTextSmaller(),
                       textSize->actualTextSize()});
    if (runtime->setUpLocalRuntime()) {
        window.addActions({runtime->setUpLocalRuntime(), runtime->startOrStopKelvo()});
        // The sidebar's line shows only work and failures: the details say what the command
        // is doing and how it ended.
        for (QAction *command : {runtime->setUpLocalRuntime(), runtime->startOrStopKelvo()})
            connect(command, &QAction::triggered, &window, [&window] {
                if (ServiceControls *panel = window.serviceControls())
                    panel->setShowsRuntimeDetails(true);
            });
    }
}

SettingsWindow &TessaryApp::openSettings(std::optional<SettingsTab> tab)
{
    if (tab)
        m_selectedSettingsTab = *tab;
    if (!m_settingsWindow) {
        // The window's own coordinator, apart from the one onboarding uses.
        m_settingsCoordinator = std::make_unique<ProviderSettingsCoordinator>(
            *m_providerSettings,
            [registry = m_registry](ProviderID provider) { return discoverProviderModels(registry, provider); },
            [self = QPointer<TessaryApp>(this)] { return refreshAppModelLists(self); });
        SettingsWindow::Dependencies dependencies;
        dependencies.researchTools = ResearchToolsSettingsSection::Dependencies{
            m_toolSettings.get(), researchTools(m_isRunningUnderTests), privacyPolicyURL()};
        dependencies.providerCoordinator = m_settingsCoordinator.get();
        dependencies.privateMode = m_privateMode.get();
        dependencies.local.stack = m_stack.get();
        dependencies.generation.settings = m_providerSettings.get();
        dependencies.generation.availableModels = [registry = m_registry](ModelCapability capability,
                                                                          CancellationToken cancellation) {
            return registry->availableModels(capability, std::move(cancellation));
        };
        dependencies.generation.invalidate = [registry = m_registry](ProviderID provider) {
            registry->invalidate(provider);
        };
        dependencies.generation.catalogDidChange = [self = QPointer<TessaryApp>(this)] {
            return refreshAppModelLists(self);
        };
        dependencies.generation.localIsAvailable = [stack = m_stack] { return stack->health().kelvo; };
        dependencies.generation.makeRunwareSearch = [] {
            return std::make_shared<RunwareModelSearchClient>(
                RunwareModelSearchClient::Configuration{std::make_shared<ProviderHTTPTransport>()});
        };
        dependencies.generation.makeRunwareStore = [this] {
            return std::make_shared<RunwareDiscoveredModelStore>(settingsDefaults());
        };
        const AppIdentity identity = AppIdentity::current();
        dependencies.about = {AppIdentity::editionName(), identity.version, identity.build, privacyPolicyURL(),
                              supportURL()};
        m_settingsWindow = std::make_unique<SettingsWindow>(
            *m_standardDefaults, m_selectedSettingsTab,
            [this](SettingsTab selected) { m_selectedSettingsTab = selected; }, std::move(dependencies));
        m_settingsWindow->resize(m_settingsWindow->sizeHint());
    }
    m_settingsWindow->setSelectedTab(m_selectedSettingsTab);
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
    return *m_settingsWindow;
}

QCoro::Task<> TessaryApp::refreshServices()
{
    // The runtime's health runs alongside the model lists.
    QCoro::Task<> health = m_stack->refresh();
    std::optional<QCoro::Task<>> speech;
    if (m_speechRuntime)
        speech.emplace(m_speechRuntime->refresh());
    co_await m_chatModel->refreshModels(true);
    if (speech)
        co_await std::move(*speech);
    co_await m_imageModel->refreshModels();
    co_await m_storyModel->refreshModels(true);
    co_await std::move(health);
}

QCoro::Task<> TessaryApp::refreshModelLists()
{
    co_await m_chatModel->refreshModels(false);
    co_await m_imageModel->refreshModels();
    co_await m_storyModel->refreshModels(false);
}

} // namespace tessary
