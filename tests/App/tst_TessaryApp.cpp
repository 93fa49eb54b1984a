#include "AppTestSupport.h"
#include "AwaitTask.h"
#include "FileSizeLimit.h"

#include "AppFixtureCredentialStore.h"
#include "ChatViewModel.h"
#include "ContentView.h"
#include "ImageGenerationViewModel.h"
#include "PrivateModeController.h"
#include "PromptLibraryStore.h"
#include "ProviderAdapter.h"
#include "ProviderError.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "SettingsWindow.h"
#include "SpeechViewModel.h"
#include "PrivateStoryLibraryStore.h"
#include "StoriesView.h"
#include "StoryCoordinator.h"
#include "VolatileMediaQueueStore.h"
#include "TessaryApp.h"
#include "VideoViewModel.h"
#include "TextScale.h"
#include "TextSizeKeyMonitor.h"
#include "UserDefaults.h"

#include "ColumnSplit.h"
#include "ImageGenerationView.h"
#include "ImageModelSearchSource.h"
#include "ImageGenerationViewModel.h"

#include <QDirIterator>
#include <QMenuBar>
#include <QMessageBox>
#include <QtTest>

using namespace tessary;

namespace {

// Files and folders alike: an empty folder left behind is a trace too.
QStringList entriesUnder(const char *variable)
{
    QStringList entries;
    QDirIterator iterator(qEnvironmentVariable(variable),
                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
    while (iterator.hasNext())
        entries.append(iterator.next());
    return entries;
}

} // namespace

class tst_TessaryApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Under the harness a whole session leaves the user's folders as they were.
    void harnessTouchesNothingOfTheUser()
    {
        QVERIFY(entriesUnder("XDG_DATA_HOME").isEmpty());
        QVERIFY(entriesUnder("XDG_CONFIG_HOME").isEmpty());
        {
            TessaryApp app(HarnessSetup{});
            QVERIFY(app.isRunningUnderTests());
            QVERIFY(dynamic_cast<AppFixtureCredentialStore *>(&app.credentials()));
            QVERIFY(&app.settingsDefaults() != &app.standardDefaults());
            QVERIFY(!app.standardDefaults().filePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
            ContentView &window = app.showMainWindow();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(TextSizeKeyMonitor::isInstalled());
            app.chatModel().createConversation();
            app.chatModel().renameConversation(*app.chatModel().activeConversationID(), QStringLiteral("Kept nowhere"));
            app.providerSettings().setSelectedChatModel(ModelID(QStringLiteral("openAI:gpt-x")));
            app.standardDefaults().setDouble(textscale::defaultsKey(), 1.5);
            app.openSettings(SettingsTab::accessibility);
            app.privateMode().setHalfPrivate(true);
            test::await(app.storyModel().loadLibrary());
        }
        QCOMPARE(entriesUnder("XDG_DATA_HOME"), QStringList());
        QCOMPARE(entriesUnder("XDG_CONFIG_HOME"), QStringList());

        // And the next run starts from nothing again.
        TessaryApp next(HarnessSetup{});
        QVERIFY(next.chatModel().conversations().isEmpty());
        QVERIFY(!next.privateMode().isHalfPrivate());
        QCOMPARE(storedTextScale(next.standardDefaults()), 1.0);
    }

    // A settings change the disk refuses is reported to the user, once however many follow.
    void unsavedSettingsAreReported()
    {
        TessaryApp app(HarnessSetup{});
        ContentView &window = app.showMainWindow();
        {
            const test::FileSizeLimit full(256);
            app.standardDefaults().setString(QStringLiteral("large"), QString(4096, u'x'));
            app.standardDefaults().setString(QStringLiteral("larger"), QString(8192, u'x'));
        }
        const QList<QMessageBox *> notices = window.findChildren<QMessageBox *>(QStringLiteral("settings-not-saved"));
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first()->isVisible());
        QVERIFY2(notices.first()->text().contains(app.standardDefaults().filePath()),
                 qPrintable(notices.first()->text()));
    }

    // The Images destination is the studio over the app's image workspace, built on the first
    // visit and shown again on the next; the workspace knows whether it is on screen.
    void imagesDestinationIsTheStudio()
    {
        TessaryApp app(HarnessSetup{});
        ContentView &window = app.showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::images));
        ImageGenerationView *studio = window.imagesPage();
        QVERIFY(studio);
        QCOMPARE(window.currentDetail(), studio);
        QCOMPARE(&studio->model(), &app.imageModel());
        QCOMPARE(window.windowTitle(), QStringLiteral("Images \u2014 Tessary"));
        QVERIFY(app.imageModel().workspaceIsVisible());
        auto *split = studio->findChild<ColumnSplit *>();
        QVERIFY(split);
        QCOMPARE(split->effectiveWidth(), 300.0);
        QCOMPARE(split->constrainedEdge(), ColumnSplitEdge::trailing);
        QVERIFY(studio->findChild<QWidget *>(QStringLiteral("image-preset-button-slot")));
        QVERIFY(studio->findChild<QWidget *>(QStringLiteral("image-preset-button")));
        // The picker searches every image catalogue this build offers, HF Inference among them.
        QList<ModelSearchTargetID> targets;
        for (const ModelSearchTarget &target : app.imageModelSearchSource()->searchTargets())
            targets.append(target.id);
        QVERIFY2(targets.contains(ModelSearchTargetID::huggingFaceInference),
                 qPrintable(QString::number(targets.size())));

        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::chat));
        QVERIFY(!app.imageModel().workspaceIsVisible());
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::images));
        QCOMPARE(window.imagesPage(), studio);
        QCOMPARE(window.currentDetail(), studio);
    }

    void fixtureConversationsStayInMemory()
    {
        QTemporaryDir folder;
        const QString path = test::writeFixture(
            folder, {test::conversation(QStringLiteral("First"), 2), test::conversation(QStringLiteral("Second"))});
        QFile fixture(path);
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray before = fixture.readAll();
        fixture.close();

        TessaryApp app(HarnessSetup{path, true, std::nullopt});
        QCOMPARE(app.chatModel().conversations().size(), 2);
        app.chatModel().deleteAllConversations();
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QCOMPARE(fixture.readAll(), before);
    }

    // The registry's adapters come in the composition order, the bridge's first; those of
    // providers not yet part of the app are left out without changing the order.
    void adaptersInCompositionOrder()
    {
        TessaryApp app(HarnessSetup{});
        const QList<ProviderID> order{
            ProviderID::localKelvo,  ProviderID::localMLX,         ProviderID::appleIntelligence,
            ProviderID::ollamaCloud, ProviderID::openAI,           ProviderID::anthropic,
            ProviderID::gemini,      ProviderID::cohere,           ProviderID::mistral,
            ProviderID::perplexity,  ProviderID::huggingFace,      ProviderID::xAI,
            ProviderID::openRouter,  ProviderID::openAICompatible, ProviderID::runware};
        const QList<ProviderID> adapters = app.adapterProviders();
        QCOMPARE(adapters.first(), ProviderID::localKelvo);
        QCOMPARE(QSet<ProviderID>(adapters.cbegin(), adapters.cend()).size(), adapters.size());
        qsizetype position = -1;
        for (ProviderID provider : adapters) {
            const qsizetype next = order.indexOf(provider);
            QVERIFY(next > position);
            position = next;
        }
        for (ProviderID provider :
             {ProviderID::appleIntelligence, ProviderID::ollamaCloud, ProviderID::openAI, ProviderID::anthropic,
              ProviderID::gemini, ProviderID::cohere, ProviderID::mistral, ProviderID::perplexity,
              ProviderID::huggingFace, ProviderID::xAI, ProviderID::openRouter, ProviderID::openAICompatible}) {
            QVERIFY(adapters.contains(provider));
            QVERIFY(app.chatBackendProviders().contains(provider));
        }
        QVERIFY(adapters.contains(ProviderID::runware));
        QVERIFY(!app.chatBackendProviders().contains(ProviderID::runware));
        // Every provider that makes images serves the image workspace.
        QCOMPARE(QSet<ProviderID>(app.imageBackendProviders().cbegin(), app.imageBackendProviders().cend()),
                 (QSet<ProviderID>{ProviderID::localKelvo, ProviderID::runware, ProviderID::xAI, ProviderID::openAI,
                                   ProviderID::gemini, ProviderID::openRouter, ProviderID::huggingFace}));
        QCOMPARE(TessaryApp::allProviders().size(), 15);
    }

    // One story coordinator, over an in-memory library under the harness with its illustration
    // queue in memory too; "Refresh Services" and the catalogue hook refresh its model lists.
    void storiesInTheComposition()
    {
        TessaryApp app(HarnessSetup{});
        QVERIFY(dynamic_cast<PrivateStoryLibraryStore *>(&app.storyStore()));
        QVERIFY(dynamic_cast<VolatileMediaQueueStore *>(&app.storyModel().illustrationQueueStore()));
        QVERIFY(app.storyModel().illustrationQueueReadable());
        QCOMPARE(app.storyModel().setup().textModelLabel, QStringLiteral("Automatic"));
        test::await(app.refreshServices());
        QVERIFY(app.storyModel().setup().textModelLabel != QStringLiteral("Automatic"));
        app.storyModel().setSetup(StorySetupDraft());
        test::await(app.refreshModelLists());
        QVERIFY(app.storyModel().setup().textModelLabel != QStringLiteral("Automatic"));
        // The main window's Stories destination shows the workspace over that coordinator.
        ContentView &window = app.showMainWindow();
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
        QVERIFY(window.storiesPage());
        QCOMPARE(&window.storiesPage()->model(), static_cast<StoryWorkspaceCoordinating *>(&app.storyModel()));
    }

    void privateModeIsMadeLastWithTheChatFirst()
    {
        TessaryApp app(HarnessSetup{});
        QCOMPARE(app.privateMode().participants().size(), 6);
        QCOMPARE(app.privateMode().participants().first(), static_cast<PrivateModeParticipant *>(&app.chatModel()));
        QCOMPARE(app.privateMode().participants().at(1), static_cast<PrivateModeParticipant *>(&app.imageModel()));
        QCOMPARE(app.privateMode().participants().at(2), static_cast<PrivateModeParticipant *>(&app.storyModel()));
        QCOMPARE(app.privateMode().participants().at(3), static_cast<PrivateModeParticipant *>(&app.speechModel()));
        QCOMPARE(app.privateMode().participants().at(4), static_cast<PrivateModeParticipant *>(&app.videoModel()));
        QCOMPARE(app.privateMode().participants().last(), static_cast<PrivateModeParticipant *>(&app.promptLibrary()));
        QVERIFY(!app.privateMode().isActive());
        QVERIFY(!app.privateMode().canHideWindowsFromCapture());
        // Registering changed nothing in the chat.
        QVERIFY(!app.chatModel().savedConversationState());
        QVERIFY(!app.imageModel().savedGalleryState());
        QVERIFY(!app.storyModel().isPrivateModeActive());
        // The controller's switch reaches the stories.
        app.privateMode().enter();
        QVERIFY(app.storyModel().isPrivateModeActive());
        app.privateMode().leave();
        QVERIFY(!app.storyModel().isPrivateModeActive());
    }

    void openAICompatibleWithoutABaseURL()
    {
        TessaryApp app(HarnessSetup{});
        const auto adapter = std::find_if(app.adapters().cbegin(), app.adapters().cend(), [](const auto &candidate) {
            return candidate->descriptor().id == ProviderID::openAICompatible;
        });
        QVERIFY(adapter != app.adapters().cend());
        try {
            test::await((*adapter)->discoverModels({}));
            QFAIL("discovery without a base URL succeeded");
        } catch (const ProviderError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("Configure a base URL in Settings")),
                     qPrintable(error.message()));
        }
    }

    // Linux has no on-device model: the provider says so instead of offering one.
    void onDeviceModelOnLinux()
    {
        TessaryApp app(HarnessSetup{});
        const auto adapter = std::find_if(app.adapters().cbegin(), app.adapters().cend(), [](const auto &candidate) {
            return candidate->descriptor().id == ProviderID::appleIntelligence;
        });
        QVERIFY(adapter != app.adapters().cend());
        try {
            test::await((*adapter)->discoverModels({}));
            QFAIL("the on-device model was discovered");
        } catch (const ProviderError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("Apple Intelligence requires macOS 26 or later.")),
                     qPrintable(error.message()));
        }
        // Neither it nor Managed MLX is switched on here, not even by an old stored list.
        QVERIFY(!app.providerSettings().enabledProviders().contains(ProviderID::appleIntelligence));
        QVERIFY(!app.providerSettings().enabledProviders().contains(ProviderID::localMLX));
        app.providerSettings().setEnabled(true, ProviderID::localMLX);
        QVERIFY(!app.providerSettings().enabledProviders().contains(ProviderID::localMLX));
    }

    void settingsTabBelongsToTheApplication()
    {
        TessaryApp app(HarnessSetup{});
        QCOMPARE(app.selectedSettingsTab(), SettingsTab::providers);
        SettingsWindow &settings = app.openSettings(SettingsTab::local);
        QCOMPARE(settings.selectedTab(), SettingsTab::local);
        QVERIFY(settings.minimumSize() == QSize(640, 480));
        QCOMPARE(settings.sizeHint(), QSize(720, 640));
        settings.setSelectedTab(SettingsTab::accessibility);
        QCOMPARE(app.selectedSettingsTab(), SettingsTab::accessibility);
        settings.close();
        QCOMPARE(app.openSettings().selectedTab(), SettingsTab::accessibility);
    }

    void menusOfTheMainWindow()
    {
        TessaryApp app(HarnessSetup{});
        ContentView &window = app.showMainWindow();
        QStringList titles;
        for (QAction *menu : window.menuBar()->actions())
            titles.append(menu->text());
        QCOMPARE(titles, (QStringList{QStringLiteral("&Tessary"), QStringLiteral("&File"), QStringLiteral("&View")}));
        QVERIFY(window.findChild<QAction *>(QStringLiteral("refresh-services")));
        QCOMPARE(window.findChild<QAction *>(QStringLiteral("refresh-services"))->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_R));
        QVERIFY(window.findChild<QAction *>(QStringLiteral("make-text-bigger")));
        // The local runtime's items, the bridge's as its health says (nothing answers here).
        QCOMPARE(window.findChild<QAction *>(QStringLiteral("set-up-local-runtime"))->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
        QCOMPARE(window.findChild<QAction *>(QStringLiteral("start-stop-kelvo"))->text(),
                 QStringLiteral("Start Kelvo"));
    }
};

QTEST_MAIN(tst_TessaryApp)
#include "tst_TessaryApp.moc"
