// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AppLocalDataCleanupWorkspace.h"
#include "AwaitTask.h"
#include "ChatViewModel.h"
#include "CleanupFixture.h"
#include "ContentView.h"
#include "CredentialStoreError.h"
#include "InMemoryCredentialStore.h"
#include "KeychainCredentialStore.h"
#include "PromptLibraryFileStore.h"
#include "PromptLibraryStore.h"
#include "ProviderSettingsStore.h"
#include "ToolSettingsStore.h"
#include "UserDefaults.h"

#include <QDir>
#include <QUuid>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using Category = LocalDataCleanupCategory;
using Categories = QSet<LocalDataCleanupCategory>;

// Each step of the workspaces as a named call; the erasing ones throw when told to.
struct RecordedWorkspaces {
    // Names of the steps run so far, in call order. The lambdas append through the captured
    // pointer, so a test can compare the list directly or clear it between two runs.
    QStringList calls;
    // Read when a step runs, not when it is built, so a test may set it before or after calling
    // workspaces().
    bool erasingFails = false;

    // The returned functions point back into this object, so it must stay in place for as long as
    // a workspace may call them. With withVideos false the two video functions are left unset, and
    // the code under test has to pass over them.
    AppLocalDataCleanupWorkspace::Workspaces workspaces(bool withVideos = true)
    {
        const auto step = [this](const QString &name, bool erases = false) {
            // The name and the flag are captured by value because both are parameters of the outer
            // lambda, gone by the time the step is called.
            return [this, name, erases] {
                // Recorded before the throw, so a step that refuses still shows up in the list.
                // The row where all four stores refuse depends on this: it expects four names as
                // well as four refusals.
                calls.append(name);
                if (erases && erasingFails)
                    throw std::runtime_error("the store refused");
            };
        };
        AppLocalDataCleanupWorkspace::Workspaces w;
        w.cancelChat = step(u"cancel chat"_s);
        w.cancelImageBatch = step(u"cancel image batch"_s);
        w.cancelUpscale = step(u"cancel upscale"_s);
        if (withVideos)
            w.stopVideoWait = step(u"stop video wait"_s);
        w.stopStoryTurn = step(u"stop story turn"_s);
        w.stopStoryIllustration = step(u"stop story illustration"_s);
        w.eraseImages = step(u"erase images"_s, true);
        if (withVideos)
            w.clearVideos = step(u"clear videos"_s, true);
        w.eraseChat = step(u"erase chat"_s, true);
        w.eraseStories = step(u"erase stories"_s, true);
        return w;
    }
};

// Deletes fail for the accounts named.
class RefusingDeletes final : public InMemoryCredentialStore {
public:
    using InMemoryCredentialStore::InMemoryCredentialStore;
    // The refusal is thrown before the base class is reached, so the refused item really stays in
    // the store and savedKeys can find it in items() afterwards.
    void deleteCredential(const QString &account) override
    {
        if (refused.contains(account))
            throw CredentialStoreError(-25293);
        InMemoryCredentialStore::deleteCredential(account);
    }
    // Left empty, every deletion goes through to the base class. It is public so that a test can
    // fill it after construction.
    QSet<QString> refused;
};

// What deleteSavedKeys reports when no key could be deleted: the provider keys in provider order,
// then the web-search key. It is compared as a list, so a provider added or moved needs the same
// change at the same place here.
QStringList everyKeyName()
{
    return {u"Local Kelvo API key"_s,  u"Managed MLX API key"_s, u"Apple Intelligence API key"_s,
            u"Ollama Cloud API key"_s, u"OpenAI API key"_s,      u"Anthropic API key"_s,
            u"Gemini API key"_s,       u"Cohere API key"_s,      u"Mistral API key"_s,
            u"Perplexity API key"_s,   u"Runware API key"_s,     u"Hugging Face API key"_s,
            u"xAI API key"_s,          u"OpenRouter API key"_s,  u"Custom OpenAI-compatible API key"_s,
            u"web-search key"_s};
}

// Compared before and after a removal to show that no working folder stays behind in the temporary
// directory. The result is sorted by name by default, so two equal sets of folders give equal
// lists.
QStringList cleanupFoldersInTemp()
{
    return QDir::temp().entryList({u"Tessary cleanup *"_s}, QDir::Dirs);
}

// The settings stores over one credential store, with their own defaults.
struct Settings {
    // Declared before the stores and so destroyed after them: members go in reverse order, and
    // both stores are built from these defaults.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::shared_ptr<CredentialStoring> credentials;
    std::unique_ptr<ProviderSettingsStore> providers;
    std::unique_ptr<ToolSettingsStore> tools;

    explicit Settings(std::shared_ptr<CredentialStoring> store)
        : credentials(std::move(store))
    {
        QSet<ProviderID> all;
        for (const ProviderID provider : allCases<ProviderID>())
            all.insert(provider);
        // The parameter has been moved from by now, so both stores must be given the member. They
        // share one credential store, which lets a test see the effect of a deletion in either of
        // them.
        providers = std::make_unique<ProviderSettingsStore>(*defaults, credentials, all);
        tools = std::make_unique<ToolSettingsStore>(*defaults, credentials);
        // The check of the web-search key finishes asynchronously. Waiting here means
        // hasWebSearchCredential() has its settled answer before a test reads it.
        await(tools->credentialCheckFinished());
    }
};

} // namespace

// Makes the set usable as a test data column and with QFETCH. The macro specialises a Qt template,
// so it has to stand at global scope, after the anonymous namespace has closed.
Q_DECLARE_METATYPE(Categories)

class tst_LocalDataCleanupWorkspace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the address is in place before
    // anUnreachableKeyringLeavesEveryKeyListed uses the system credential store. That test allows
    // deletion, and with a real session bus it could delete the keys of whoever runs it.
    void initTestCase()
    {
        // No keyring is reachable from this test: its session bus does not exist.
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=" + QDir::temp().filePath(QUuid::createUuid().toString(QUuid::WithoutBraces)).toUtf8());
    }

    // Comparing the whole list fixes the order and also shows that stopping work runs none of the
    // erasing steps.
    void workStopsInOrder()
    {
        RecordedWorkspaces recorded;
        AppLocalDataCleanupWorkspace::Configuration configuration;
        configuration.workspaces = recorded.workspaces();
        AppLocalDataCleanupWorkspace(configuration).stopActiveWork();
        QCOMPARE(recorded.calls,
                 QStringList({u"cancel chat"_s, u"cancel image batch"_s, u"cancel upscale"_s, u"stop video wait"_s,
                              u"stop story turn"_s, u"stop story illustration"_s}));
        // Without this the first run's "stop video wait" would still be in the list and the last
        // check would fail.
        recorded.calls.clear();
        configuration.workspaces = recorded.workspaces(false);
        AppLocalDataCleanupWorkspace(configuration).stopActiveWork();
        QVERIFY(!recorded.calls.contains(u"stop video wait"_s));
    }

    void storesPerCategory_data()
    {
        QTest::addColumn<Categories>("categories");
        QTest::addColumn<bool>("erasingFails");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("images") << Categories{Category::generatedImages} << false << QStringList{u"erase images"_s};
        QTest::newRow("videos") << Categories{Category::generatedVideos} << false << QStringList{u"clear videos"_s};
        QTest::newRow("conversations") << Categories{Category::conversations} << false << QStringList{u"erase chat"_s};
        QTest::newRow("stories") << Categories{Category::stories} << false << QStringList{u"erase stories"_s};
        // The categories are given in the reverse of the expected order, and a QSet keeps no order
        // anyway, so the sequence has to come from clearStores itself. All four steps throw, so
        // the row also shows that one refusal does not keep the later stores from being tried.
        QTest::newRow("all, in order, each refusal reported")
            << Categories{Category::stories, Category::conversations, Category::generatedVideos,
                          Category::generatedImages}
            << true << QStringList{u"erase images"_s, u"clear videos"_s, u"erase chat"_s, u"erase stories"_s};
        // None of the recorded steps belongs to these categories, so clearStores must neither call
        // anything nor report a refusal for them.
        QTest::newRow("categories without a store")
            << Categories{Category::logs, Category::downloadCaches, Category::managedRuntimes, Category::settings,
                          Category::legacyData}
            << false << QStringList();
    }

    void storesPerCategory()
    {
        QFETCH(Categories, categories);
        QFETCH(bool, erasingFails);
        QFETCH(QStringList, calls);
        RecordedWorkspaces recorded;
        recorded.erasingFails = erasingFails;
        AppLocalDataCleanupWorkspace::Configuration configuration;
        configuration.workspaces = recorded.workspaces();
        // An exception from a store must not escape: clearStores turns it into a reason filed
        // under that store's category.
        const QHash<Category, QString> refused = AppLocalDataCleanupWorkspace(configuration).clearStores(categories);
        QCOMPARE(recorded.calls, calls);
        // Holds because in the row with failing stores every category has an erasing step: four
        // categories, four refusals. Otherwise the hash must be empty.
        QCOMPARE(refused.size(), erasingFails ? categories.size() : 0);
        for (const QString &reason : refused)
            QVERIFY(!reason.isEmpty());
    }

    // Asked before anything is removed: the story library while a story is busy, the prompt
    // library while private mode holds it. Every other store may always be emptied.
    void storesThatRefuseToBeEmptied()
    {
        cleanup_test::Fixture files;
        cleanup_test::RecordingTrash trash(files.path(u"Trash"_s));
        PromptLibraryStore prompts(
            std::make_shared<PromptLibraryFileStore>(files.path(u"app/Prompt Library"_s), trash.trash()));
        RecordedWorkspaces recorded;
        AppLocalDataCleanupWorkspace::Configuration configuration;
        configuration.workspaces = recorded.workspaces();
        std::optional<QString> storyRefusal;
        // Captured by reference so that the answer can change after the workspace has been built.
        // No value means the stories may be erased; a text is the reason they may not.
        configuration.workspaces.storiesRefuseErasing = [&storyRefusal] { return storyRefusal; };
        bool chatStopped = false;
        configuration.workspaces.chatHasStopped = [&chatStopped] { return chatStopped; };
        configuration.prompts = &prompts;
        // Built before the answers below change, so the later checks also show that the workspace
        // asks again on every call and does not keep its first answer.
        AppLocalDataCleanupWorkspace workspace(configuration);

        Categories every;
        for (const Category category : allCases<Category>())
            every.insert(category);
        QVERIFY(workspace.storesRefusingClear(every).isEmpty());
        storyRefusal = u"Finish generation and cleanup before erasing the story library."_s;
        prompts.enterPrivateMode();
        const QHash<Category, QString> refusals = workspace.storesRefusingClear(every);
        // All categories were asked about, so a size of two proves that the others do not refuse.
        QCOMPARE(refusals.size(), 2);
        QCOMPARE(refusals.value(Category::stories), *storyRefusal);
        QCOMPARE(refusals.value(Category::promptLibrary),
                 u"The prompt library can't be erased while Private mode is on."_s);
        // The story refusal and private mode are both still in force here, but a refusal is
        // reported just for the categories passed in.
        QVERIFY(workspace.storesRefusingClear({Category::conversations, Category::generatedImages}).isEmpty());
        QVERIFY(recorded.calls.isEmpty()); // asking erases nothing

        // Flipping the chat's answer alone changes the result, so a chat that is still stopping is
        // enough to keep the work counted as active.
        QVERIFY(!workspace.activeWorkHasStopped());
        chatStopped = true;
        QVERIFY(workspace.activeWorkHasStopped());
    }

    // Memory and disk are expected separately because they can differ: in private mode the
    // document is emptied while the folder stays as it was.
    void thePromptLibrary_data()
    {
        QTest::addColumn<bool>("privateMode");
        QTest::addColumn<bool>("trashRefuses");
        QTest::addColumn<bool>("emptied"); // in memory
        QTest::addColumn<bool>("erased");  // on disk, by the store
        QTest::newRow("erased") << false << false << true << true;
        // Private mode began while the removal took its folder: only the copy in memory is left
        // to drop, and nothing is written while private mode holds the library.
        QTest::newRow("read-only while private") << true << false << true << false;
        QTest::newRow("the Trash refuses") << false << true << false << false;
    }

    void thePromptLibrary()
    {
        QFETCH(bool, privateMode);
        QFETCH(bool, trashRefuses);
        QFETCH(bool, emptied);
        QFETCH(bool, erased);
        cleanup_test::Fixture files;
        cleanup_test::RecordingTrash trash(files.path(u"Trash"_s));
        const QString root = files.path(u"app/Prompt Library"_s);
        PromptLibraryStore prompts(std::make_shared<PromptLibraryFileStore>(root, trash.trash()));
        // Saved before private mode, the refusing Trash and the hold come into play, so that there
        // is a document in memory and a folder on disk to compare with later.
        QVERIFY(prompts.savePrompt(u"Heron"_s, u"A heron at dawn"_s, PromptLibraryCategory::image));
        const PromptLibraryDocument before = prompts.document();
        const auto onDisk = files.snapshot(u"app"_s);
        if (privateMode)
            prompts.enterPrivateMode();
        trash.setRefuses(trashRefuses);

        AppLocalDataCleanupWorkspace::Configuration configuration;
        configuration.prompts = &prompts;
        AppLocalDataCleanupWorkspace workspace(configuration);
        // Holding comes before clearing. From here the store accepts no change until clearStores
        // has emptied it, so nothing can be saved between the two calls.
        workspace.holdStores({Category::promptLibrary});
        // Held: a change is refused with the store's sentence, and nothing is written.
        if (!privateMode) {
            QVERIFY(!prompts.savePrompt(u"Gull"_s, u"A gull on a post"_s, PromptLibraryCategory::image));
            QCOMPARE(prompts.errorMessage(),
                     u"Wait for the local data cleanup to finish before changing the prompt library."_s);
            QCOMPARE(prompts.document(), before);
            QCOMPARE(files.snapshot(u"app"_s), onDisk);
        }
        // Private mode does not count as a refusal here, although storesRefusingClear reports it
        // beforehand. By this point dropping the copy in memory is all that is asked of the store.
        const QHash<Category, QString> refused = workspace.clearStores({Category::promptLibrary});
        QCOMPARE(refused.contains(Category::promptLibrary), trashRefuses);
        if (emptied) {
            QVERIFY(prompts.document().prompts.isEmpty() && prompts.document().imagePresets.isEmpty());
            // In the row without private mode the rejected save above left its message behind, so
            // this also checks that emptying the store clears that message.
            QCOMPARE(prompts.errorMessage(), std::nullopt);
        } else {
            QCOMPARE(prompts.document(), before);
        }
        if (erased)
            QVERIFY(!files.exists(u"app/Prompt Library"_s));
        else
            QCOMPARE(files.snapshot(u"app"_s), onDisk);
        // Emptied, the store is let go; one that refused stays held, or it would write its old
        // prompts back into a folder the removal emptied.
        QCOMPARE(prompts.savePrompt(u"Gull"_s, u"A gull on a post"_s, PromptLibraryCategory::image),
                 !trashRefuses && !privateMode);
    }

    // A store destroyed before the cleanup reaches it neither refuses nor is emptied: the
    // other stores are cleared as ever, and its folder on disk is the removal's, untouched here.
    void aStoreGoneBeforeTheCleanupIsLeftOut()
    {
        cleanup_test::Fixture files;
        cleanup_test::RecordingTrash trash(files.path(u"Trash"_s));
        // Owned through a pointer so that the test can destroy the store while the workspace still
        // exists.
        auto prompts = std::make_unique<PromptLibraryStore>(
            std::make_shared<PromptLibraryFileStore>(files.path(u"app/Prompt Library"_s), trash.trash()));
        QVERIFY(prompts->savePrompt(u"Heron"_s, u"A heron at dawn"_s, PromptLibraryCategory::image));
        const auto onDisk = files.snapshot(u"app"_s);
        RecordedWorkspaces recorded;
        AppLocalDataCleanupWorkspace::Configuration configuration;
        configuration.workspaces = recorded.workspaces();
        // The configuration takes a plain pointer and nothing tells the workspace about the reset
        // below. It has to notice by itself that the store is gone, or the calls that follow would
        // use a dead object.
        configuration.prompts = prompts.get();
        AppLocalDataCleanupWorkspace workspace(configuration);
        prompts.reset();

        const Categories both{Category::promptLibrary, Category::conversations};
        QVERIFY(workspace.storesRefusingClear(both).isEmpty());
        // Asking, holding, clearing and releasing each have to cope with the missing store, so the
        // whole sequence is run. Conversations go along to show that the rest of the work still
        // happens.
        workspace.holdStores(both);
        QVERIFY(workspace.clearStores(both).isEmpty());
        workspace.releaseStores(both);
        QCOMPARE(recorded.calls, QStringList{u"erase chat"_s});
        QCOMPARE(files.snapshot(u"app"_s), onDisk);
        QVERIFY(trash.moved().isEmpty());
    }

    // A write into a store's folder under way when the cleanup checks, wherever it runs: the
    // run waits for it, and a store still writing keeps its folder while the others are
    // cleared. Once the stores are held no write begins.
    void aWriteUnderWayKeepsItsFolder()
    {
        PromptLibraryStore prompts(std::make_shared<AppFixturePromptLibraryStore>());
        RecordedWorkspaces recorded;
        AppLocalDataCleanupWorkspace::Configuration configuration;
        configuration.workspaces = recorded.workspaces();
        configuration.prompts = &prompts;
        AppLocalDataCleanupWorkspace workspace(configuration);
        const Categories both{Category::promptLibrary, Category::conversations};

        // The write counts as under way for as long as this object lives. Keeping it in an
        // optional lets the test end the write midway with reset().
        std::optional<LocalDataStoreHold::Writer> writing = prompts.cleanupHold().beginWrite();
        QVERIFY(!workspace.activeWorkHasStopped());
        // Conversations were asked about too and are absent from the result: an unfinished save
        // holds back its own store and no other.
        QCOMPARE(workspace.storesRefusingClear(both),
                 (QHash<Category, QString>{{Category::promptLibrary, u"A save into its folder had not finished"_s}}));
        writing.reset();
        QVERIFY(workspace.activeWorkHasStopped());
        QVERIFY(workspace.storesRefusingClear(both).isEmpty());

        workspace.holdStores(both);
        // A held store turns a new write away at once with an exception instead of making it wait,
        // so a writer has to be ready to catch it.
        QVERIFY_THROWS_EXCEPTION(LocalDataStoreHeldError, prompts.cleanupHold().beginWrite());
        QVERIFY(workspace.clearStores(both).isEmpty());
        // An exception here would fail the test. The returned writer is a temporary and ends with
        // the statement, so no write stays open.
        prompts.cleanupHold().beginWrite(); // let go once cleared
    }

    void preferencesAreReset_data()
    {
        QTest::addColumn<bool>("onboarded");
        QTest::newRow("onboarded") << true;
        QTest::newRow("never onboarded") << false;
    }

    void preferencesAreReset()
    {
        QFETCH(bool, onboarded);
        std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
        defaults->setData(ChatViewModel::storageKey(), "[]");
        if (onboarded)
            defaults->setBool(ContentView::onboardingKey(), true);
        defaults->setDouble(u"accessibility.textSizeScale"_s, 1.5);
        defaults->setString(u"stackRoot"_s, u"/somewhere"_s);
        // Starts at 7 so that the 1 expected later proves the reset wrote the marker anew and did
        // not simply leave it alone.
        defaults->setInteger(AppLocalDataCleanupWorkspace::migrationMarkerKey(), 7);
        // Three states: no value if terminate never ran, otherwise whether the onboarding flag was
        // still stored at that moment. A plain bool could not tell "never called" from "already
        // gone".
        std::optional<bool> flagWhileTerminating;
        AppLocalDataCleanupWorkspace::Configuration configuration;
        configuration.preferences = LocalDataPreferenceDomains{defaults.get(), nullptr, false};
        configuration.terminate = [&](const LocalDataCleanupQuitNotice &) {
            flagWhileTerminating = defaults->contains(ContentView::onboardingKey());
        };
        int resetsTold = 0;
        configuration.preferencesReset = [&] { ++resetsTold; };
        AppLocalDataCleanupWorkspace workspace(configuration);

        workspace.resetPreferences();
        QCOMPARE(resetsTold, 1);
        // What must outlive the reset: the conversations, which belong to a category of their own,
        // the migration marker, and the onboarding flag until the app quits. The text size and the
        // stack root must be gone.
        QStringList kept{ChatViewModel::storageKey(), AppLocalDataCleanupWorkspace::migrationMarkerKey()};
        if (onboarded)
            kept.append(ContentView::onboardingKey());
        // List comparison depends on order, and keys() is expected to come back sorted.
        kept.sort();
        QCOMPARE(defaults->keys(), kept);
        QCOMPARE(defaults->integerForKey(AppLocalDataCleanupWorkspace::migrationMarkerKey()), 1);
        // The reset leaves the flag in place and notes that it is due for removal. If none was
        // stored, there is nothing to note.
        QCOMPARE(workspace.removesOnboardingFlagOnQuit(), onboarded);

        // The flag goes only once the notice has been handed over, and only when one was stored.
        const QStringList beforeQuit = defaults->keys();
        workspace.quit(u"Removed saved keys and settings."_s);
        QCOMPARE(flagWhileTerminating, std::optional(onboarded));
        QVERIFY(!defaults->contains(ContentView::onboardingKey()));
        // Onboarded, three keys become two; never onboarded, two stay two. Quitting therefore
        // removes nothing besides the flag.
        QCOMPARE(defaults->keys().size(), beforeQuit.size() - (onboarded ? 1 : 0));
        // The pending removal is used up by quitting.
        QVERIFY(!workspace.removesOnboardingFlagOnQuit());
    }

    // Uses the domains that current() picks during a test run, not hand-made ones. The single key
    // left shows that nothing was removed and also that no migration marker was written. No
    // terminate function is set, so quit must manage without one.
    void theUsersOwnSettingsAreLeftUnderTheHarness()
    {
        std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
        defaults->setString(u"stackRoot"_s, u"/somewhere"_s);
        AppLocalDataCleanupWorkspace::Configuration configuration;
        configuration.preferences = LocalDataPreferenceDomains::current(*defaults);
        AppLocalDataCleanupWorkspace workspace(configuration);
        workspace.resetPreferences();
        workspace.quit(u"Done."_s);
        QCOMPARE(defaults->keys(), QStringList{u"stackRoot"_s});
    }

    // The text is the summary passed in, a blank line, then one of two endings. An empty list of
    // keys gives the plain ending; otherwise the names are joined with commas and the notice
    // becomes a warning.
    void theQuitNotice_data()
    {
        QTest::addColumn<QStringList>("keysLeft");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("warning");
        QTest::newRow("every key deleted")
            << QStringList()
            << u"Removed saved keys and settings.\n\nSettings and saved keys were removed, so Tessary quits now. Open "
               u"it again to start fresh."_s
            << false;
        QTest::newRow("keys left")
            << QStringList{u"OpenAI API key"_s, u"web-search key"_s}
            << u"Removed saved keys and settings.\n\nSettings were removed, but these saved keys are still in the "
               u"keyring: OpenAI API key, web-search key. Remove them in Passwords and Keys. Tessary quits now; open "
               u"it again to start fresh."_s
            << true;
    }

    void theQuitNotice()
    {
        QFETCH(QStringList, keysLeft);
        QFETCH(QString, text);
        QFETCH(bool, warning);
        const LocalDataCleanupQuitNotice notice =
            AppLocalDataCleanupWorkspace::quitNotice(u"Removed saved keys and settings."_s, keysLeft);
        QCOMPARE(notice.title, u"Tessary will quit"_s);
        QCOMPARE(notice.text, text);
        QCOMPARE(notice.isWarning, warning);
    }

    void savedKeys_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QStringList>("refused"); // accounts whose deletion fails
        QTest::addColumn<QStringList>("left");
        QTest::newRow("under the harness nothing is deleted") << false << QStringList() << everyKeyName();
        QTest::newRow("every key deleted") << true << QStringList() << QStringList();
        // The refused accounts are listed with web search first and the expected names with it
        // last, so the order must come from the workspace and not from the input.
        QTest::newRow("two refused, in provider order, the web-search key last")
            << true
            << QStringList{ToolSettingsStore::credentialAccount(),
                           ProviderSettingsStore::credentialAccount(ProviderID::anthropic)}
            << QStringList{u"Anthropic API key"_s, u"web-search key"_s};
    }

    void savedKeys()
    {
        QFETCH(bool, allowed);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, left);
        const QString openAI = ProviderSettingsStore::credentialAccount(ProviderID::openAI);
        const QString anthropic = ProviderSettingsStore::credentialAccount(ProviderID::anthropic);
        auto store = std::make_shared<RefusingDeletes>(QHash<QString, QString>{
            {openAI, u"sk-1"_s}, {anthropic, u"sk-2"_s}, {ToolSettingsStore::credentialAccount(), u"gw"_s}});
        store->refused = QSet<QString>(refused.begin(), refused.end());
        Settings settings(store);
        // Checked first so that a false answer after the deletion means the key was removed, not
        // that it was never noticed.
        QVERIFY(settings.tools->hasWebSearchCredential());
        AppLocalDataCleanupWorkspace::Configuration configuration;
        configuration.providerSettings = settings.providers.get();
        configuration.toolSettings = settings.tools.get();
        // Without this permission deleteSavedKeys deletes nothing in a test run and reports every
        // key as left, which is the first row.
        configuration.allowsCredentialDeletionInTests = allowed;
        AppLocalDataCleanupWorkspace workspace(configuration);

        QCOMPARE(await(workspace.deleteSavedKeys()), left);
        // The workspace remembers the result, since quit takes no list of keys and still has to
        // name them in its notice.
        QCOMPARE(workspace.savedKeysLeft(), left);
        if (!allowed) {
            // Three items are stored, yet sixteen names were reported: the list covers providers
            // that have no saved key as well.
            QCOMPARE(store->items().size(), 3);
            return;
        }
        QVERIFY(!store->items().contains(openAI));
        QCOMPARE(store->items().contains(anthropic), refused.contains(anthropic));
        // Deleting from the credential store is not enough. The settings stores keep their own
        // view of which keys exist, and it has to follow.
        QVERIFY(!settings.providers->credentialProviders().contains(ProviderID::openAI));
        const bool webSearchKept = refused.contains(ToolSettingsStore::credentialAccount());
        QCOMPARE(settings.tools->hasWebSearchCredential(), webSearchKept);
        // The copy of the web-search key in memory must go with the saved one. When the deletion
        // was refused the key still exists, so the cache is not checked.
        if (!webSearchKept)
            QCOMPARE(settings.tools->credentialCache(), std::nullopt);
    }

    // No Secret Service answers: every key is reported as still there, and the notice warns.
    void anUnreachableKeyringLeavesEveryKeyListed()
    {
        // Relies on the bus address set in initTestCase. The constructor waits for the web-search
        // key check, which therefore has to finish even when no keyring answers.
        Settings settings(KeychainCredentialStore::system());
        LocalDataCleanupQuitNotice handed;
        AppLocalDataCleanupWorkspace::Configuration configuration;
        configuration.providerSettings = settings.providers.get();
        configuration.toolSettings = settings.tools.get();
        configuration.allowsCredentialDeletionInTests = true;
        // Copied out because the notice is passed by reference and may not outlive the call.
        configuration.terminate = [&handed](const LocalDataCleanupQuitNotice &notice) { handed = notice; };
        AppLocalDataCleanupWorkspace workspace(configuration);
        QCOMPARE(await(workspace.deleteSavedKeys()), everyKeyName());
        workspace.quit(u"Removed settings."_s);
        QVERIFY(handed.isWarning);
        // The comma after the first name shows that the list goes on, so quit used the remembered
        // result of the deletion and not a single key.
        QVERIFY(handed.text.contains(u"still in the keyring: Local Kelvo API key, "_s));
    }

    // The removal archives the old preferences first and deletes them afterwards, so a Trash that
    // refuses must leave them complete.
    void earlierPreferences_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("trashRefuses");
        QTest::addColumn<bool>("sameAsTheApps");
        QTest::addColumn<bool>("removed");
        QTest::newRow("archived to the Trash, then removed") << true << false << false << true;
        QTest::newRow("an empty domain touches nothing") << false << false << false << false;
        QTest::newRow("the Trash refuses") << true << true << false << false;
        QTest::newRow("never the app's own") << true << false << true << false;
    }

    void earlierPreferences()
    {
        QFETCH(bool, stored);
        QFETCH(bool, trashRefuses);
        QFETCH(bool, sameAsTheApps);
        QFETCH(bool, removed);
        cleanup_test::Fixture files;
        cleanup_test::RecordingTrash trash(files.path(u"Trash"_s));
        trash.setRefuses(trashRefuses);
        std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
        defaults->setString(u"selectedModel"_s, u"llama3"_s);
        UserDefaults legacy(files.path(u"old/com.vandrel.tessary.ini"_s));
        if (stored)
            legacy.setString(u"chatConversations"_s, u"[]"_s);
        AppLocalDataCleanupWorkspace::Configuration configuration;
        // In the last row both pointers name the same defaults. The workspace must recognise this
        // and treat the earlier preferences as absent, or it would wipe the app's current
        // settings.
        configuration.preferences =
            LocalDataPreferenceDomains{defaults.get(), sameAsTheApps ? defaults.get() : &legacy, false};
        configuration.trash = trash.trash();
        AppLocalDataCleanupWorkspace workspace(configuration);
        const QStringList foldersBefore = cleanupFoldersInTemp();

        QCOMPARE(workspace.legacyPreferencesArePresent(), stored && !sameAsTheApps);
        workspace.removeLegacyPreferences();
        // Empty either because they were removed or because nothing was ever stored. In the last
        // row the separate legacy object was never handed over, so its key must still be there.
        QCOMPARE(legacy.keys().isEmpty(), removed || !stored);
        QCOMPARE(trash.moved().size(), removed ? 1 : 0);
        // The archive keeps the name of the preferences file, so it can be recognised in the
        // Trash.
        if (removed)
            QVERIFY(trash.moved().constFirst().endsWith(u"/com.vandrel.tessary.ini"_s));
        // Checked in every row, including the one where the Trash refuses: a failed archive must
        // not leave its working folder behind either.
        QCOMPARE(cleanupFoldersInTemp(), foldersBefore);
        QCOMPARE(defaults->keys(), QStringList{u"selectedModel"_s});
    }
};

// Supplies main() and runs the private slots as tests. The .moc file has to be included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_LocalDataCleanupWorkspace)
#include "tst_LocalDataCleanupWorkspace.moc"
