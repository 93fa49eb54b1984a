// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>
#include "TestPaths.h"

#include "AppLocalDataCleanupWorkspace.h"
#include "ApplicationSupportDirectory.h"
#include "AwaitTask.h"
#include "ChatConversationFileStore.h"
#include "ChatViewModel.h"
#include "CleanupFixture.h"
#include "CloudMediaScheduler.h"
#include "ImageFixtures.h"
#include "ImageGalleryFileStore.h"
#include "ImageGenerationViewModel.h"
#include "InMemoryCredentialStore.h"
#include "KelvoHTTPClient.h"
#include "KelvoImageBackend.h"
#include "LocalModelStorageStore.h"
#include "LocalRuntimeTestSupport.h"
#include "MediaQueueFileStore.h"
#include "ProcessState.h"
#include "PromptLibraryFileStore.h"
#include "PromptLibraryStore.h"
#include "ProviderSettingsStore.h"
#include "RuntimeProcessEnvironmentBuilder.h"
#include "StackViewModel.h"
#include "StoryCoordinator.h"
#include "StoryLibraryStore.h"
#include "SystemManagedProcessLauncher.h"
#include "ToolSettingsStore.h"
#include "UserDefaults.h"
#include "VideoLibraryFileStore.h"
#include "VideoViewModel.h"

#include "../Stories/StoryLibraryFixtures.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Category = LocalDataCleanupCategory;
using Categories = QSet<LocalDataCleanupCategory>;

constexpr int cleanupPatience = 90'000;

GeneratedImage galleryImage(QRgb colour)
{
    GeneratedImage image;
    image.data = pngImage(4, 4, colour);
    image.mimeType = u"image/png"_s;
    return image;
}

GeneratedImageRecipe recipe()
{
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::local(u"flux2-klein"_s);
    recipe.prompt = u"A heron"_s;
    recipe.steps = 4;
    recipe.size = u"512x512"_s;
    recipe.guidance = 3;
    recipe.imageCount = 1;
    return recipe;
}

MediaImageJob waitingJob()
{
    ImageGenerationRequest request;
    request.model = u"flux2-klein"_s;
    request.prompt = u"A heron"_s;
    request.count = 1;
    return MediaImageJob::capture(recipe(), std::nullopt, u"flux2-klein"_s, {request});
}

VideoShot shot()
{
    VideoShot shot;
    shot.name = u"Harbour at dawn"_s;
    shot.image = pngImage(64, 48);
    shot.prompt = u"The boats sway gently."_s;
    shot.usesMotionPrompt = true;
    shot.duration = 5.0;
    shot.resolution = VideoResolution::medium;
    return shot;
}

// The application's stores as it builds them, in a data folder of the test's own, each holding
// something, with the stack view model over the real runtime script and the bridge it installs.
struct CleanupApp {
    QString app = applicationSupportDirectory().toLocalFile();
    cleanup_test::RecordingTrash trash{QFileInfo(app).path() + u"/Trash"_s};
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::shared_ptr<InMemoryCredentialStore> keyring = std::make_shared<InMemoryCredentialStore>(
        QHash<QString, QString>{{ProviderSettingsStore::credentialAccount(ProviderID::openAI), u"sk-test"_s},
                                {ToolSettingsStore::credentialAccount(), u"gateway-secret"_s}});
    std::unique_ptr<ProviderSettingsStore> providers;
    std::unique_ptr<ToolSettingsStore> tools;
    std::shared_ptr<ChatConversationFileStore> conversations;
    std::unique_ptr<ChatViewModel> chat;
    std::unique_ptr<ImageGenerationViewModel> images;
    std::unique_ptr<VideoViewModel> videos;
    std::unique_ptr<StoryCoordinator> stories;
    std::unique_ptr<PromptLibraryStore> prompts;
    std::optional<LocalDataCleanupQuitNotice> notice;
    std::shared_ptr<StackViewModel> stack;

    explicit CleanupApp(quint16 bridgePort)
    {
        QSet<ProviderID> all;
        for (const ProviderID provider : allCases<ProviderID>())
            all.insert(provider);
        providers = std::make_unique<ProviderSettingsStore>(*defaults, keyring, all);
        tools = std::make_unique<ToolSettingsStore>(*defaults, keyring);
        defaults->setBool(u"hasCompletedWorkspaceOnboarding"_s, true);
        defaults->setDouble(u"accessibility.textSizeScale"_s, 1.25);

        // Two conversations, two gallery images with a waiting batch, a planned shot, two
        // stories with an illustration waiting, a saved prompt, and a bridge render.
        conversations = std::make_shared<ChatConversationFileStore>(app + u"/Chat"_s, storeTrash());
        conversations->save(
            {ChatConversation(u"First"_s, {ChatMessage(ChatMessage::Role::user, u"a"_s)}, Timestamp{1}, Timestamp{2}),
             ChatConversation(u"Second"_s, {ChatMessage(ChatMessage::Role::user, u"b"_s)}, Timestamp{1},
                              Timestamp{1})});
        conversations->waitForPendingSaves();
        ChatViewModel::Configuration chatting;
        chatting.defaults = defaults.get();
        chatting.conversationStore = conversations;
        chat = std::make_unique<ChatViewModel>(chatting);
        chat->loadRemainingConversations();
        if (!QTest::qWaitFor([this] { return chat->hasLoadedAllConversations(); }, cleanupPatience))
            qFatal("The conversations never finished loading");

        ImageGenerationViewModel::Configuration imaging;
        imaging.service = KelvoImageBackend::make(
            {QUrl(u"http://127.0.0.1:%1"_s.arg(bridgePort)), std::make_shared<KelvoHTTPClient>()});
        imaging.cloudScheduler = &CloudMediaScheduler::shared();
        imaging.galleryStore = std::make_shared<ImageGalleryFileStore>(app + u"/Images/Gallery"_s, storeTrash());
        // The queue file in the gallery's folder, as the app keeps it.
        imaging.queueStore = std::make_shared<MediaQueueFileStore>(app + u"/Images/Gallery/image-queue.json"_s);
        images = std::make_unique<ImageGenerationViewModel>(imaging);
        images->restoreHistory();
        images->addResultsToGallery({galleryImage(0xff0000ff), galleryImage(0xffff0000)}, recipe());
        images->setQueueJobs({waitingJob()});
        images->saveQueue();

        VideoViewModel::Configuration filming;
        filming.store =
            std::make_shared<VideoLibraryFileStore>(app + u"/Videos/library.plist"_s, runwareVideoOrigin(),
                                                    VideoLibraryFileStore::defaultMaximumLibraryBytes, storeTrash());
        VideoLibrary library;
        library.shots = {shot()};
        filming.store->save(library);
        videos = std::make_unique<VideoViewModel>(filming);

        StoryLibraryStore::Configuration library2;
        library2.rootDirectory = app + u"/Stories"_s;
        library2.trash = storeTrash();
        auto storyStore = std::make_shared<StoryLibraryStore>(library2);
        storyStore->save(storyDocument(u"story-1"_s, u"The Lighthouse"_s));
        storyStore->save(storyDocument(u"story-2"_s, u"The Harbour"_s));
        MediaQueueFileStore(app + u"/Stories/Media/illustration-queue.json"_s).save({waitingJob()});
        StoryCoordinator::Configuration telling;
        telling.store = storyStore;
        telling.cloudScheduler = &CloudMediaScheduler::shared();
        stories = std::make_unique<StoryCoordinator>(telling);
        await(stories->loadLibrary());

        prompts = std::make_unique<PromptLibraryStore>(
            std::make_shared<PromptLibraryFileStore>(app + u"/Prompt Library"_s, storeTrash()));
        prompts->savePrompt(u"Heron"_s, u"A heron at dawn"_s, PromptLibraryCategory::image);

        // The stack, over a launcher with the environment of this moment and the bridge's port.
        qputenv("TESSARY_BRIDGE_PORT", QByteArray::number(bridgePort));
        auto launcher =
            std::make_shared<SystemManagedProcessLauncher>(std::make_shared<RuntimeProcessEnvironmentBuilder>(
                RuntimeProcessEnvironmentBuilder::capturingProcessEnvironment()));
        qunsetenv("TESSARY_BRIDGE_PORT");
        const auto silent = [] { return QUrl(u"http://127.0.0.1:%1"_s.arg(freePort())); };
        StackViewModel::Configuration local{
            StackService(std::make_shared<KelvoHTTPClient>(), launcher,
                         {QUrl(u"http://127.0.0.1:%1"_s.arg(bridgePort)), silent(), silent()})};
        local.defaults = defaults.get();
        local.resourceFolders = {builtPath(TESSARY_RESOURCE_FOLDER)};
        LocalDataCleanupLocations locations;
        locations.applicationSupportRoot = QUrl::fromLocalFile(app);
        locations.temporaryRoot = QUrl::fromLocalFile(QFileInfo(app).path() + u"/tmp"_s);
        QDir().mkpath(locations.temporaryRoot.toLocalFile());
        local.localDataLocations = locations;
        local.localDataTrash = trash.trash();
        stack = StackViewModel::make(std::move(local));

        AppLocalDataCleanupWorkspace::Configuration cleanup;
        cleanup.workspaces =
            AppLocalDataCleanupWorkspace::Workspaces::of(chat.get(), images.get(), videos.get(), stories.get());
        cleanup.prompts = prompts.get();
        cleanup.providerSettings = providers.get();
        cleanup.toolSettings = tools.get();
        cleanup.preferences = LocalDataPreferenceDomains{defaults.get(), nullptr, false};
        cleanup.trash = trash.trash();
        cleanup.allowsCredentialDeletionInTests = true;
        cleanup.terminate = [this](const LocalDataCleanupQuitNotice &quitting) { notice = quitting; };
        stack->setCleanupWorkspace(std::make_shared<AppLocalDataCleanupWorkspace>(std::move(cleanup)));
    }

    ~CleanupApp() { conversations->waitForPendingSaves(); }

    // The stores' Trash trusts the app's data folder, as the system's does.
    LocalDataTrash storeTrash() const { return trash.trash().trusting(app); }

    bool run(const Categories &categories)
    {
        QSignalSpy ended(stack.get(), &StackViewModel::operationEnded);
        stack->cleanUpLocalData(categories);
        return ended.count() == 1 || ended.wait(cleanupPatience);
    }

    bool setUpBridge()
    {
        QSignalSpy ended(stack.get(), &StackViewModel::operationEnded);
        stack->setUpLocalRuntime();
        return (ended.count() == 1 || ended.wait(cleanupPatience)) && stack->health().kelvo;
    }

    // What each store holds in memory, and whether its folder is on disk.
    struct Held {
        int conversations = 0; // with messages
        int images = 0;
        int queued = 0;
        int shots = 0;
        int stories = 0;
        int illustrations = 0;
        int prompts = 0;
        bool operator==(const Held &) const = default;
    };
    Held held() const
    {
        Held h;
        for (const ChatConversation &conversation : chat->conversations())
            h.conversations += conversation.messages.isEmpty() ? 0 : 1;
        h.images = int(images->generatedImages().size());
        h.queued = int(images->queueJobs().size());
        h.shots = int(videos->library().shots.size());
        h.stories = int(stories->documents().size());
        h.illustrations = int(stories->illustrationJobs().size());
        h.prompts = int(prompts->document().prompts.size());
        return h;
    }
    static Held full() { return {2, 2, 1, 1, 2, 1, 1}; }
    // What is left once one category's store is emptied.
    static Held withoutCategory(Category category)
    {
        Held h = full();
        switch (category) {
        case Category::generatedImages:
            h.images = h.queued = 0;
            break;
        case Category::generatedVideos:
            h.shots = 0;
            break;
        case Category::conversations:
            h.conversations = 0;
            break;
        case Category::stories:
            h.stories = h.illustrations = 0;
            break;
        default:
            h.prompts = 0;
            break;
        }
        return h;
    }

    // Tries a save and new work in the store of `category`; what the store showed after each.
    QStringList tryWork(Category category)
    {
        QStringList shown;
        const auto note = [&shown](const std::optional<QString> &text) { shown.append(text.value_or(QString())); };
        switch (category) {
        case Category::conversations:
            chat->setDraft(u"Hello"_s);
            chat->send();
            note(chat->errorMessage());
            chat->createConversation();
            chat->persistConversations();
            note(chat->errorMessage());
            break;
        case Category::generatedImages:
            images->saveHistory();
            note(images->errorMessage());
            images->saveQueue();
            note(images->mediaQueueError());
            images->generate();
            note(images->errorMessage());
            break;
        case Category::generatedVideos:
            videos->setDraft(shot());
            videos->addShot();
            note(videos->error());
            videos->renderShots();
            note(videos->error());
            videos->save();
            note(videos->error());
            break;
        case Category::stories: {
            StorySetupDraft setup;
            setup.title = u"The Quay"_s;
            setup.premise = u"A ship comes in."_s;
            stories->setSetup(setup);
            stories->beginStory();
            note(stories->errorMessage());
            break;
        }
        default:
            prompts->savePrompt(u"Gull"_s, u"A gull on a post"_s, PromptLibraryCategory::image);
            note(prompts->errorMessage());
            prompts->deletePrompt(prompts->document().prompts.constFirst().id);
            note(prompts->errorMessage());
            break;
        }
        return shown;
    }

    // Whether a change to the store of `category` is kept and saved.
    bool savesAgain(Category category)
    {
        switch (category) {
        case Category::conversations:
            chat->createConversation();
            chat->persistConversations();
            return !chat->errorMessage();
        case Category::generatedImages:
            images->saveHistory();
            return images->saveQueue() && !images->errorMessage();
        case Category::generatedVideos:
            videos->setDraft(shot());
            videos->addShot();
            return videos->library().shots.size() == 1 && !videos->error();
        case Category::stories: {
            StorySetupDraft setup;
            setup.title = u"The Quay"_s;
            setup.premise = u"A ship comes in."_s;
            stories->setSetup(setup);
            stories->beginStory();
            // Saved before its first turn is asked for, off the interface thread.
            return QTest::qWaitFor([&] { return stories->documents().size() == 1; }, 120000);
        }
        default:
            return prompts->savePrompt(u"Gull"_s, u"A gull on a post"_s, PromptLibraryCategory::image);
        }
    }
};

char *toString(const CleanupApp::Held &h)
{
    return qstrdup(QStringLiteral("{conversations %1, images %2, queued %3, shots %4, stories %5, illustrations %6, "
                                  "prompts %7}")
                       .arg(h.conversations)
                       .arg(h.images)
                       .arg(h.queued)
                       .arg(h.shots)
                       .arg(h.stories)
                       .arg(h.illustrations)
                       .arg(h.prompts)
                       .toUtf8()
                       .constData());
}

// The store folders of each category, relative to the app folder.
QStringList storeFolders(Category category)
{
    switch (category) {
    case Category::generatedImages:
        return {u"Images/Gallery"_s};
    case Category::generatedVideos:
        return {u"Videos"_s};
    case Category::conversations:
        return {u"Chat"_s};
    case Category::stories:
        return {u"Stories"_s};
    case Category::promptLibrary:
        return {u"Prompt Library"_s};
    default:
        return {};
    }
}

} // namespace

class tst_LocalDataCleanupEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<CleanupApp> m_app;
    pid_t m_bridge = 0;

private Q_SLOTS:
    void init()
    {
        // A data folder of its own for each test.
        m_data = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data->path()));
    }

    void cleanup()
    {
        m_app.reset();
        for (const pid_t pid : {recordedBridge(), m_bridge}) {
            if (processRuns(pid))
                ::kill(pid, SIGTERM);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(m_bridge) && !processRuns(recordedBridge()), cleanupPatience);
        m_bridge = 0;
    }

    // Images, stories and logs with the bridge the app installed and started: exactly those go,
    // the bridge comes back, and the summary says so; then settings, which quit.
    void imagesStoriesAndLogsThenSettings()
    {
        const quint16 port = freePort();
        QVERIFY(port != 0);
        m_app = std::make_unique<CleanupApp>(port);
        CleanupApp &app = *m_app;
        QVERIFY(app.setUpBridge());
        m_bridge = recordedBridge();
        QVERIFY(processRuns(m_bridge));
        QCOMPARE(app.held(), CleanupApp::full());
        QFile render(app.app + u"/Outputs/render-1.png"_s);
        QVERIFY(render.open(QIODevice::WriteOnly) && render.write(pngImage(8, 8)) > 0);
        render.close();
        QVERIFY(QFileInfo(app.app + u"/Runtimes/logs/bridge.log"_s).size() > 0);
        const QString kept = u"Chat|Prompt Library|Videos"_s;
        const auto untouched = [&app, &kept] {
            QMap<QString, QByteArray> entries;
            QDirIterator it(app.app, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString entry = it.next();
                const QString relative = entry.mid(app.app.size() + 1);
                if (!QRegularExpression(u"^("_s + kept + u")(/|$)"_s).match(relative).hasMatch())
                    continue;
                QFile file(entry);
                entries.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("folder"));
            }
            return entries;
        };
        const auto before = untouched();

        QVERIFY(app.run({Category::generatedImages, Category::stories, Category::logs}));
        const QString summary = app.stack->message();
        QVERIFY2(
            QRegularExpression(u"^Moved \\d+ items \\([^)]+\\) to the Trash\\. Emptied \\d+ log files? \\([^)]+\\)\\. "
                               u"Cleared the network cache and cookies\\. The local bridge was restarted\\.$"_s)
                .match(summary)
                .hasMatch(),
            qPrintable(summary));
        QVERIFY(!app.stack->lastOperationFailed());
        CleanupApp::Held expected = CleanupApp::full();
        expected.images = expected.queued = expected.stories = expected.illustrations = 0;
        QCOMPARE(app.held(), expected);
        QStringList trashed;
        for (const QString &path : app.trash.moved())
            trashed.append(path.mid(app.app.size() + 1));
        trashed.removeAll(u"Outputs/CACHEDIR.TAG"_s);
        trashed.sort();
        QCOMPARE(trashed, QStringList({u"Images/Gallery"_s, u"Outputs/render-1.png"_s, u"Stories"_s}));
        QCOMPARE(untouched(), before);
        // The bridge the app stopped for the removal runs again, a new process.
        QVERIFY(app.stack->health().kelvo);
        QVERIFY(recordedBridge() != m_bridge && processRuns(recordedBridge()));
        m_bridge = recordedBridge();
        QCOMPARE(app.stack->localDataCleanupRevision(), 1);

        // Settings: keys deleted, preferences reset, and the app quits through its notice.
        QVERIFY(app.run({Category::settings}));
        QVERIFY(app.notice);
        QCOMPARE(app.notice->title, u"Tessary will quit"_s);
        QCOMPARE(app.notice->text, u"Removed saved keys and settings.\n\nSettings and saved keys were removed, so "
                                   u"Tessary quits now. Open it again to start fresh."_s);
        QVERIFY(!app.notice->isWarning);
        QVERIFY(app.keyring->items().isEmpty());
        QVERIFY(!app.tools->hasWebSearchCredential());
        QCOMPARE(app.defaults->keys(), QStringList{AppLocalDataCleanupWorkspace::migrationMarkerKey()});
        // Settings never stop or restart the bridge.
        QCOMPARE(recordedBridge(), m_bridge);
    }

    void eachStoreIsEmptiedWithItsCategory_data()
    {
        QTest::addColumn<Category>("category");
        QTest::addColumn<bool>("privateMode");
        for (const Category category : {Category::generatedImages, Category::generatedVideos, Category::conversations,
                                        Category::stories, Category::promptLibrary}) {
            QTest::addRow("%s", qPrintable(rawValue(category))) << category << false;
            QTest::addRow("%s while private", qPrintable(rawValue(category))) << category << true;
        }
    }

    void eachStoreIsEmptiedWithItsCategory()
    {
        QFETCH(Category, category);
        QFETCH(bool, privateMode);
        m_app = std::make_unique<CleanupApp>(freePort());
        CleanupApp &app = *m_app;
        QList<PrivateModeParticipant *> participants{app.chat.get(), app.images.get(), app.stories.get(),
                                                     app.videos.get(), app.prompts.get()};
        if (privateMode) {
            for (PrivateModeParticipant *participant : participants)
                participant->enterPrivateMode();
        }
        QVERIFY(app.run({category}));
        if (privateMode) {
            for (PrivateModeParticipant *participant : participants)
                participant->leavePrivateMode();
        }

        // Private mode holds the prompt library read-only: it refuses, and keeps all it has.
        if (category == Category::promptLibrary && privateMode) {
            QCOMPARE(app.held(), CleanupApp::full());
            QVERIFY(app.trash.moved().isEmpty());
            QVERIFY(QFileInfo::exists(app.app + u"/Prompt Library"_s));
            QVERIFY(app.stack->lastOperationFailed());
            QCOMPARE(app.stack->message(), u"Could not remove 1 item: Prompt Library (The prompt library can't be "
                                           u"erased while Private mode is on)."_s);
            return;
        }
        CleanupApp::Held expected = CleanupApp::withoutCategory(category);
        QCOMPARE(app.held(), expected);
        for (const QString &folder : storeFolders(category))
            QVERIFY2(app.trash.moved().contains(app.app + u'/' + folder), qPrintable(folder));
        QVERIFY2(!app.stack->lastOperationFailed(), qPrintable(app.stack->message()));
        // Nothing comes back with the next save.
        app.chat->createConversation();
        app.chat->persistConversations();
        app.images->saveHistory();
        app.prompts->savePrompt(u"Fresh"_s, u"A new prompt"_s, PromptLibraryCategory::chat);
        expected.prompts += 1;
        QCOMPARE(app.held(), expected);
    }

    // A save and new work tried once the category's folder is in the Trash, its store not yet
    // emptied: each is refused with the store's own sentence, nothing reaches the trashed
    // folder or brings the old one back, and once emptied the store has none of the old data.
    void workDuringTheRemovalWritesNothing_data()
    {
        QTest::addColumn<Category>("category");
        QTest::addColumn<QString>("refusal");
        const QString wait = u"Wait for the local data cleanup to finish before "_s;
        QTest::newRow("conversations") << Category::conversations << wait + u"changing conversations."_s;
        QTest::newRow("images") << Category::generatedImages << wait + u"generating or saving images."_s;
        QTest::newRow("videos") << Category::generatedVideos << wait + u"making or saving videos."_s;
        QTest::newRow("stories") << Category::stories << wait + u"playing or changing stories."_s;
        QTest::newRow("prompts") << Category::promptLibrary << wait + u"changing the prompt library."_s;
    }

    void workDuringTheRemovalWritesNothing()
    {
        QFETCH(Category, category);
        QFETCH(QString, refusal);
        m_app = std::make_unique<CleanupApp>(freePort());
        CleanupApp &app = *m_app;
        QStringList shown;
        const auto left = app.trash.whileTrashed(app.app + u'/' + storeFolders(category).constFirst(),
                                                 [&] { shown = app.tryWork(category); });
        QVERIFY(app.run({category}));
        QVERIFY(!shown.isEmpty());
        for (const QString &text : std::as_const(shown))
            QVERIFY2(text.endsWith(refusal), qPrintable(text));
        QVERIFY(!left->trashedBefore.isEmpty());
        QCOMPARE(left->trashedAfter, left->trashedBefore);
        QVERIFY(!left->cameBack);
        QVERIFY2(!app.stack->lastOperationFailed(), qPrintable(app.stack->message()));
        QCOMPARE(app.held(), CleanupApp::withoutCategory(category));
        QVERIFY(app.savesAgain(category));
    }

    // A folder above a store's swapped for a link to an outside folder of the same shape after
    // the removal took the store's folder (while it takes the next category's), before the
    // store empties itself: the store's own move, from the app's folder down, follows no link,
    // so nothing outside goes to the Trash.
    void aFolderSwappedForALinkDuringTheRemoval()
    {
        m_app = std::make_unique<CleanupApp>(freePort());
        CleanupApp &app = *m_app;
        const QString outside = QFileInfo(app.app).path() + u"/outside"_s;
        QVERIFY(QDir().mkpath(outside + u"/Images/Gallery"_s));
        QFile kept(outside + u"/Images/Gallery/kept.png"_s);
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write(pngImage(2, 2)) > 0);
        kept.close();
        const auto left = app.trash.whileTrashed(app.app + u"/Stories"_s, [&] {
            QVERIFY(QDir().rename(app.app + u"/Images"_s, app.app + u"/Images-moved"_s));
            QVERIFY(QFile::link(outside + u"/Images"_s, app.app + u"/Images"_s));
        });
        QVERIFY(app.run({Category::generatedImages, Category::stories}));
        QVERIFY(left->ran);
        QVERIFY(app.trash.moved().contains(app.app + u"/Images/Gallery"_s));
        QVERIFY(QFileInfo::exists(outside + u"/Images/Gallery/kept.png"_s));
        QCOMPARE(app.trash.moved().count(app.app + u"/Images/Gallery"_s), 1);
        // The store refused its move: the images stay listed, and the run says so.
        QVERIFY(app.stack->lastOperationFailed());
        QVERIFY2(app.stack->message().contains(u"symbolic link"_s), qPrintable(app.stack->message()));
    }

    // The video library's clear reaches the disk as the other stores' do: its folder goes to
    // the Trash and a new read finds nothing.
    void theVideoLibraryClearsOnDisk()
    {
        m_app = std::make_unique<CleanupApp>(freePort());
        CleanupApp &app = *m_app;
        const QString path = app.app + u"/Videos/library.plist"_s;
        QVERIFY(QFileInfo::exists(path));
        app.videos->clearLibrary();
        QCOMPARE(app.trash.moved(), QStringList{app.app + u"/Videos"_s});
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(VideoLibraryFileStore(path).load(), VideoLibrary());
        QCOMPARE(app.videos->library(), VideoLibrary());
    }
};

QTEST_MAIN(tst_LocalDataCleanupEndToEnd)
#include "tst_LocalDataCleanupEndToEnd.moc"
