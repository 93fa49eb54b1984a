#include "TessaryApp.h"

#include "AdmittedLocalBackends.h"
#include "AnthropicAdapter.h"
#include "AnthropicChatBackend.h"
#include "AppFixtureConversationStore.h"
#include "GuardedImageLoader.h"
#include "ResearchViewModel.h"
#include "AppFixtureCredentialStore.h"
#include "AppTextSizeModifier.h"
#include "AppleIntelligenceAdapter.h"
#include "AppleIntelligenceChatBackend.h"
#include "ChatConversationFileStore.h"
#include "AppIdentity.h"
#include "ChatToolSettingsFromStore.h"
#include "ChatViewModel.h"
#include "ContentView.h"
#include "DetachedTask.h"
#include "GeminiChatBackend.h"
#include "InMemoryChatConversationStore.h"
#include "JsonCoding.h"
#include "KelvoHTTPClient.h"
#include "KelvoInferenceBackend.h"
#include "KeychainCredentialStore.h"
#include "LinuxWindowCaptureProtection.h"
#include "LocalDataTrash.h"
#include "LocalImageAdmissionRecovery.h"
#include "LocalRuntimeManaging.h"
#include "MistralChatBackend.h"
#include "OllamaCloudChatBackend.h"
#include "OllamaIdleModelReclaimer.h"
#include "OpenAIAdapter.h"
#include "OpenAIChatBackend.h"
#include "OpenAICompatibleAdapter.h"
#include "OpenAICompatibleChatBackend.h"
#include "PerplexityChatBackend.h"
#include "PrivateModeController.h"
#include "ProviderHTTPTransport.h"
#include "ProviderRegistry.h"
#include "ProviderRouter.h"
#include "ProviderSettingsCoordinator.h"
#include "ProviderSettingsStore.h"
#include "RemoteResearchTools.h"
#include "RuntimeCommands.h"
#include "RuntimeMonitor.h"
#include "SettingsWindow.h"
#include "TessaryAdmission.h"
#include "TextSizeCommands.h"
#include "TextSizeKeyMonitor.h"
#include "ToolSettingsStore.h"
#include "UnsupportedOnDeviceLanguageModelService.h"
#include "UserDefaults.h"
#include "WorkspaceLocalProviderAdapter.h"
#include "XAIChatBackend.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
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

    // 4. The local runtime manager (StackViewModel) joins here with the local stack.

    // 5. Defaults and credentials of the settings stores.
    if (m_isRunningUnderTests) {
        m_fixtureSettingsDefaults = UserDefaults::temporary();
        m_credentials = std::make_shared<AppFixtureCredentialStore>();
    } else {
        m_credentials = KeychainCredentialStore::system();
    }

    // 6. Tool settings, over the same defaults and keyring as the provider settings.
    m_toolSettings = std::make_unique<ToolSettingsStore>(settingsDefaults(), m_credentials);

    // 7. Persistent stores. Stories and the prompt library join with their subsystems.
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

    // 8. The prompt library store joins here.

    // 9. The providers.
    m_providers = allProviders();
    const QSet<ProviderID> providerSet(m_providers.cbegin(), m_providers.cend());

    // 10. The idle-model reclaimer, talking to Ollama and the local bridge through the local
    //     runtime's HTTP client, which the bridge's chat client shares.
    const QUrl bridgeURL = localBridgeURL(QProcessEnvironment::systemEnvironment());
    const auto localSession = std::make_shared<KelvoHTTPClient>();
    OllamaIdleModelReclaimer::Configuration reclaiming;
    reclaiming.bridgeURL = bridgeURL;
    reclaiming.session = localSession;
    auto reclaimer = std::make_shared<OllamaIdleModelReclaimer>(std::move(reclaiming));

    // 11. Provider settings.
    m_providerSettings = std::make_unique<ProviderSettingsStore>(settingsDefaults(), m_credentials, providerSet);
    if (!m_isRunningUnderTests)
        m_providerSettings->watchKeyringService(QDBusConnection::sessionBus());

    // 12. The local bridge's chat client. Its image client joins with the image workspace.
    auto bridgeChat = std::make_shared<KelvoInferenceBackend>(bridgeURL, localSession);

    // 13. Remote providers, each with its own transport and its own credential source.
    //     Cohere, Hugging Face, OpenRouter and Runware join here, in the
    //     order of the provider list, with their adapters.
    const auto transport = [] { return std::make_shared<ProviderHTTPTransport>(); };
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

    auto mistral = std::make_shared<MistralAdapter>(OpenAIStyleChatEngine(
        MistralAdapter::engineConfiguration(transport(), credentialSource(*m_providerSettings, ProviderID::mistral))));
    auto mistralChat = std::make_shared<MistralChatBackend>(*mistral);
    auto perplexity = std::make_shared<PerplexityAdapter>(OpenAIStyleChatEngine(PerplexityAdapter::engineConfiguration(
        transport(), credentialSource(*m_providerSettings, ProviderID::perplexity))));
    auto perplexityChat = std::make_shared<PerplexityChatBackend>(*perplexity);
    auto xAI = std::make_shared<XAIAdapter>(
        XAIAdapter::Configuration{transport(), credentialSource(*m_providerSettings, ProviderID::xAI)});
    auto xAIChat = std::make_shared<XAIChatBackend>(*xAI);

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

    // 14. The registry's adapters: the local bridge's workspace adapter first. Managed MLX
    //     joins after it with its client.
    WorkspaceLocalProviderAdapter::ModelSource bridgeChatModels = [bridgeChat] { return bridgeChat->localModels(); };
    m_adapters = {std::make_shared<WorkspaceLocalProviderAdapter>(bridgeChat, std::move(bridgeChatModels), nullptr),
                  onDevice,
                  ollamaCloud,
                  openAI,
                  anthropic,
                  gemini,
                  mistral,
                  perplexity,
                  xAI,
                  compatible};

    // 15. Chat backends. 16. Image backends: none of the image clients is part of the app yet.
    ProviderRouter::ChatBackends chatBackends{{ProviderID::appleIntelligence, onDeviceChat},
                                              {ProviderID::ollamaCloud, ollamaCloudChat},
                                              {ProviderID::openAI, openAIChat},
                                              {ProviderID::anthropic, anthropicChat},
                                              {ProviderID::gemini, geminiChat},
                                              {ProviderID::mistral, mistralChat},
                                              {ProviderID::perplexity, perplexityChat},
                                              {ProviderID::xAI, xAIChat},
                                              {ProviderID::openAICompatible, compatibleChat},
                                              {ProviderID::localKelvo, bridgeChat}};
    m_chatBackendProviders = {ProviderID::appleIntelligence, ProviderID::ollamaCloud, ProviderID::openAI,
                              ProviderID::anthropic,         ProviderID::gemini,      ProviderID::mistral,
                              ProviderID::perplexity,        ProviderID::xAI,         ProviderID::openAICompatible,
                              ProviderID::localKelvo};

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
    m_router = std::make_shared<ProviderRouter>(
        m_registry, chatBackends, ProviderRouter::ImageBackends{}, &SystemResourceSnapshot::current, m_admission,
        reclaimer, std::make_shared<AdmittedLocalBackends>(std::make_shared<LocalImageAdmissionRecovery>()));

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
    m_research = std::make_unique<ResearchViewModel>(m_chatModel.get());

    // 20–28. Images, upscaler, research, stories, speech, video, the cleanup workspace, the
    //        local-work hooks and the image model search join here, in that order.

    // 29. Private mode, last, with its participants in their fixed order: chat, then the
    //     image, story, speech and video workspaces and the prompt library as they join.
    m_privateMode =
        std::make_unique<PrivateModeController>(settingsDefaults(), std::make_unique<LinuxWindowCaptureProtection>());
    m_privateMode->registerParticipant(*m_chatModel);
}

TessaryApp::~TessaryApp()
{
    // Windows first: they point at everything below.
    m_settingsWindow.reset();
    m_settingsCoordinator.reset();
    m_mainWindow.reset();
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
        dependencies.providerRegistry = m_registry;
        dependencies.providerSettings = m_providerSettings.get();
        dependencies.privateMode = m_privateMode.get();
        dependencies.defaults = m_standardDefaults.get();
        dependencies.isRunningUnderTests = m_isRunningUnderTests;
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
        m_mainWindow = std::make_unique<ContentView>(std::move(dependencies));
        buildMenus(*m_mainWindow);
        // The private-mode shield wraps the window here once it is part of the app.
        new AppTextSizeModifier(*m_mainWindow, *m_standardDefaults);
        if (!m_isRunningUnderTests && m_runtime) {
            m_runtimeMonitor = std::make_unique<RuntimeMonitor>(*m_runtime, SystemClock::shared());
            // The loop ends with the window: closing it cancels the monitoring task.
            auto monitoring = std::make_shared<CancellationSource>();
            connect(m_mainWindow.get(), &QObject::destroyed, this, [monitoring] { monitoring->cancel(); });
            startDetached(m_runtimeMonitor->monitor(monitoring->token()));
        }
    }
    m_mainWindow->show();
    // The text size keys work everywhere once the main window has been shown.
    TextSizeKeyMonitor::install(*m_standardDefaults);
    return *m_mainWindow;
}

void TessaryApp::buildMenus(ContentView &window)
{
    QMenuBar *menuBar = window.menuBar();
    QMenu *appMenu = menuBar->addMenu(QStringLiteral("&Tessary"));
    auto *runtime = new RuntimeCommands(
        m_runtime,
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
    appMenu->addSeparator();
    QAction *quit = appMenu->addAction(QStringLiteral("Quit Tessary"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu *fileMenu = menuBar->addMenu(QStringLiteral("&File"));
    fileMenu->addAction(window.newConversationAction());
    // The private-mode items join the File menu with the private-mode controls.

    QMenu *viewMenu = menuBar->addMenu(QStringLiteral("&View"));
    auto *textSize = new TextSizeCommands(*m_standardDefaults, &window);
    textSize->addTo(*viewMenu);
    window.addActions({runtime->refreshServices(), textSize->makeTextBigger(), textSize->makeTextSmaller(),
                       textSize->actualTextSize()});
    if (runtime->setUpLocalRuntime())
        window.addActions({runtime->setUpLocalRuntime(), runtime->startOrStopKelvo()});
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
    std::optional<QCoro::Task<>> health;
    if (m_runtime)
        health.emplace(m_runtime->refresh());
    co_await m_chatModel->refreshModels(true);
    // The image and story workspaces refresh here, in that order, once they are part of the app.
    if (health)
        co_await std::move(*health);
}

QCoro::Task<> TessaryApp::refreshModelLists()
{
    co_await m_chatModel->refreshModels(false);
}

} // namespace tessary
