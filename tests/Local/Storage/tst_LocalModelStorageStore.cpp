/*
 * Checks how the store settles on a folder for each runtime, from a stored choice, the environment
 * or the default, and how it refuses folders it cannot use. A test prepares folders and variables
 * in a StoreFixture, calls make(), and reads locations, assignment states and leases directly, as
 * this store is built without a background inspector. The fixture keeps hold of the doubles it
 * hands over, so stored entries, inspected folders and access counts can be compared after each
 * step. Permission checks mean nothing to root, so initTestCase() has to give up root before the
 * other tests run.
 */
#include "StorageTestDoubles.h"

#include "ApplicationSupportDirectory.h"
#include "FileSystemError.h"
#include "LocalModelStorageError.h"
#include "LocalModelStorageStore.h"
#include "UserDefaults.h"
#include "UserDefaultsLocalModelStorageBookmarks.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>


using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using R = LocalRuntimeID;
using Case = LocalModelStorageError::Case;
// The folder can still be entered and listed, so only the check for writing can refuse it.
constexpr auto readOnly = QFile::ReadOwner | QFile::ExeOwner;
// Put back after a read-only step, so that later steps can write again and the temporary home can
// be removed with its contents.
constexpr auto usual = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// A store over a temporary home folder, immediate inspections.
struct StoreFixture {
    QTemporaryDir home;
    // Shared with the store, so a test can change a double or read its counts while the store is
    // using it.
    std::shared_ptr<CountingBookmarks> bookmarks = std::make_shared<CountingBookmarks>();
    std::shared_ptr<CountingInspector> inspector = std::make_shared<CountingInspector>();
    std::shared_ptr<FixedEnvironment> environment = std::make_shared<FixedEnvironment>();
    std::unique_ptr<LocalModelStorageStore> store;

    QString path(const QString &relative) const { return home.filePath(relative); }
    QUrl url(const QString &relative) const { return fileURL(path(relative)); }

    // The variables are set before the store is built, because its locations are already filled in
    // when the constructor returns. Calling make() again replaces the store but keeps the
    // bookmarks, as a restart of the application would.
    LocalModelStorageStore &make(QMap<QString, QString> variables = {})
    {
        environment->variables = std::move(variables);
        store = std::make_unique<LocalModelStorageStore>(bookmarks, inspector, environment,
                                                         QUrl::fromLocalFile(home.path()));
        return *store;
    }
    // A start counts only when access really began, while each stop counts, so both a forgotten
    // stop and one too many make this false.
    bool accessBalanced() const { return bookmarks->starts == bookmarks->stops; }
};

// Returns nothing when the call succeeds, so a comparison with a case also fails if no error was
// thrown. Other exception types pass through and fail the test.
std::optional<Case> failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const LocalModelStorageError &error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// Keeps the store's order, so the comparisons check the order of the variables as well as their
// names.
QStringList variablesOf(const QList<EffectiveStorageAssignment> &assignments)
{
    QStringList names;
    for (const EffectiveStorageAssignment &effective : assignments)
        names.append(rawValue(effective.assignment.variable()));
    return names;
}

} // namespace

class tst_LocalModelStorageStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first and skips the other tests if it fails, so none of the permission
    // checks can run as root and give a wrong result.
    void initTestCase() { QVERIFY(continueWithoutRootPrivileges()); }

    void platformDefaultsWithNothingConfigured()
    {
        StoreFixture fixture;
        auto &store = fixture.make();
        QCOMPARE(store.locations().size(), 4);
        for (const R runtime : allCases<R>()) {
            const StorageLocation location = store.locations().value(runtime);
            QCOMPARE(location.source, StorageLocationSource::platformDefault);
            // Ollama has a folder of its own; the other three runtimes share the Hugging Face
            // folder. Both paths lie under the temporary home, which is empty, hence the missing
            // state below.
            QCOMPARE(location.url, fixture.url(runtime == R::ollama ? u".ollama/models"_s : u".cache/huggingface"_s));
            QVERIFY(location.configuredAssignments.isEmpty());
            QCOMPARE(location.metadata.state, StorageDirectoryState::missing);
            QCOMPARE(location.preferenceIssue, std::nullopt);
        }
        QCOMPARE(variablesOf(store.effectiveAssignmentStates().value(R::ollama)), QStringList{u"OLLAMA_MODELS"_s});
        QCOMPARE(variablesOf(store.effectiveAssignmentStates().value(R::imageDiffusers)),
                 QStringList({u"HF_HOME"_s, u"HF_HUB_CACHE"_s}));
        // The image runtime's hub cache is the "hub" folder inside its Hugging Face home, even
        // when neither exists.
        QCOMPARE(store.imageHubCache(), fixture.url(u".cache/huggingface/hub"_s));
    }

    void huggingFaceHomeAloneConfiguresThreeRuntimes()
    {
        StoreFixture fixture;
        QVERIFY(makeFolder(fixture.path(u"hf/hub"_s)));
        // The value is deliberately untidy: "hf/../hf/" followed by two spaces must come out as
        // plain "hf", trimmed and cleaned, in each comparison below.
        auto &store = fixture.make({{u"HF_HOME"_s, fixture.path(u"hf/../hf/"_s) + u"  "_s}});

        for (const R runtime : {R::huggingFaceMLX, R::imageDiffusers, R::speech}) {
            const StorageLocation location = store.location(runtime);
            QCOMPARE(location.source, StorageLocationSource::runtimeConfiguration);
            QCOMPARE(location.url, fixture.url(u"hf"_s));
            QCOMPARE(location.metadata.state, StorageDirectoryState::available);
            const auto assignments = store.effectiveAssignmentStates().value(runtime);
            QCOMPARE(variablesOf(assignments), QStringList({u"HF_HOME"_s, u"HF_HUB_CACHE"_s}));
            // HF_HUB_CACHE was never set; the store derives it from HF_HOME, so "hf" gives
            // "hf/hub". It is inspected on its own and available because the test made that folder
            // too.
            QCOMPARE(assignments[1].assignment.url(), fixture.url(u"hf/hub"_s));
            QCOMPARE(assignments[1].metadata.state, StorageDirectoryState::available);
            const auto grant = store.accessLease(runtime);
            // A lease stands for access through a bookmark. This folder comes from the
            // environment, so there is none to hold, yet the launch still gets its variables.
            QVERIFY(!grant.lease);
            // The whole map is compared, so an additional variable would fail here as well.
            QCOMPARE(grant.environment, (QMap<QString, QString>{{u"HF_HOME"_s, fixture.path(u"hf"_s)},
                                                                {u"HF_HUB_CACHE"_s, fixture.path(u"hf/hub"_s)}}));
        }
        // HF_HOME has no bearing on Ollama, which stays at its default.
        QCOMPARE(store.location(R::ollama).source, StorageLocationSource::platformDefault);
        QCOMPARE(store.imageHubCache(), fixture.url(u"hf/hub"_s));
    }

    void choosingAFolder()
    {
        StoreFixture fixture;
        auto &store = fixture.make({{u"HF_HOME"_s, fixture.path(u"configured"_s)}});
        QVERIFY(makeFolder(fixture.path(u"read-only"_s), readOnly));
        QVERIFY(writeFile(fixture.path(u"a-file"_s)));
        QVERIFY(makeFolder(fixture.path(u"models"_s)));
        // Attached after make(), so only changes caused by the steps below are counted.
        QSignalSpy changes(&store, &LocalModelStorageStore::locationsChanged);

        // Refused folders store nothing.
        QCOMPARE(failureOf([&] { store.chooseFolder(fixture.url(u"read-only"_s), R::imageDiffusers); }),
                 Case::directoryIsNotWritable);
        QCOMPARE(failureOf([&] { store.chooseFolder(fixture.url(u"absent"_s), R::imageDiffusers); }),
                 Case::directoryDoesNotExist);
        QCOMPARE(failureOf([&] { store.chooseFolder(fixture.url(u"a-file"_s), R::imageDiffusers); }),
                 Case::pathIsNotDirectory);
        // A choice is stored as two entries, bookmark data and path; a refused folder must leave
        // neither behind, and must send no signal.
        QVERIFY(!fixture.bookmarks->bookmarkData(R::imageDiffusers));
        QVERIFY(!fixture.bookmarks->locator(R::imageDiffusers));
        QCOMPARE(changes.count(), 0);

        // An empty, writable folder is taken.
        store.chooseFolder(fixture.url(u"models/./"_s), R::imageDiffusers);
        // The path was given as "models/./" and is stored cleaned, as "models".
        QCOMPARE(fixture.bookmarks->locator(R::imageDiffusers), fixture.url(u"models"_s));
        // The entries are also read under their literal keys, because choices already stored
        // depend on these names; renaming a key would lose them.
        QCOMPARE(fixture.bookmarks->defaults().stringForKey(u"localModelStorageLocator.imageDiffusers"_s),
                 fixture.path(u"models"_s));
        QVERIFY(fixture.bookmarks->defaults().dataForKey(u"localModelStorageBookmark.imageDiffusers"_s));
        const StorageLocation location = store.location(R::imageDiffusers);
        QCOMPARE(location.source, StorageLocationSource::appPreference);
        QCOMPARE(location.url, fixture.url(u"models"_s));
        QCOMPARE(location.metadata.state, StorageDirectoryState::available);
        QCOMPARE(location.configuredAssignments.size(), 1); // still listed, overridden
        QCOMPARE(changes.count(), 1);
        // Choosing has to begin access in order to check the folder, and must end it again by
        // itself.
        QVERIFY(fixture.accessBalanced());

        // A refresh that finds nothing new tells nobody (the speech folders do not exist, so
        // not even the volume's free space can differ).
        QSignalSpy assignmentChanges(&store, &LocalModelStorageStore::effectiveAssignmentStatesChanged);
        store.refresh(R::speech);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(assignmentChanges.count(), 0);

        // Resetting forgets the choice and leaves the folder's files alone.
        QVERIFY(writeFile(fixture.path(u"models/model.safetensors"_s)));
        store.resetChoice(R::imageDiffusers);
        QVERIFY(!fixture.bookmarks->bookmarkData(R::imageDiffusers));
        QVERIFY(!fixture.bookmarks->locator(R::imageDiffusers));
        // With the choice gone, HF_HOME from the environment applies again, not the platform
        // default.
        QCOMPARE(store.location(R::imageDiffusers).source, StorageLocationSource::runtimeConfiguration);
        QVERIFY(QFile::exists(fixture.path(u"models/model.safetensors"_s)));
        QFile::setPermissions(fixture.path(u"read-only"_s), usual);
    }

    void folderThatIsGoneIsUnavailableNotEmpty()
    {
        // A folder on a disk that is no longer mounted: its path no longer resolves.
        StoreFixture fixture;
        auto &store = fixture.make();
        QVERIFY(makeFolder(fixture.path(u"disk/models"_s)));
        store.chooseFolder(fixture.url(u"disk/models"_s), R::ollama);
        // Removes the parent as well, as an unmounted disk would, while the stored choice stays as
        // it was.
        QVERIFY(QDir(fixture.path(u"disk"_s)).removeRecursively());

        // Forgets what make() and the choice inspected, so that the check after the rescan speaks
        // only of the steps from here on.
        fixture.inspector->inspected.clear();
        store.refresh(R::ollama);
        const StorageLocation location = store.location(R::ollama);
        QCOMPARE(location.url, fixture.url(u"disk/models"_s));
        QCOMPARE(location.source, StorageLocationSource::appPreference);
        QCOMPARE(location.preferenceIssue, StoragePreferenceIssue::bookmarkUnavailable);
        // Unavailable differs from missing: the folder may come back with its models, so it must
        // not be reported as absent or replaced by the default.
        QCOMPARE(location.metadata, StorageDirectoryMetadata::unavailable());
        QCOMPARE(store.effectiveAssignmentStates().value(R::ollama).first().metadata,
                 StorageDirectoryMetadata::unavailable());
        store.inspectWithTimeout(R::ollama); // the rescan
        QVERIFY(fixture.inspector->inspected.isEmpty());

        RecordingRevealer revealer;
        // The error comes before the revealer is called, which the empty list below confirms.
        QCOMPARE(failureOf([&] { store.reveal(R::ollama, revealer); }), Case::explicitBookmarkUnavailable);
        QCOMPARE(failureOf([&] { store.accessLease(R::ollama); }), Case::explicitBookmarkUnavailable);
        QVERIFY(revealer.revealed.isEmpty());
        QVERIFY(fixture.accessBalanced());

        // Back when the disk is.
        QVERIFY(makeFolder(fixture.path(u"disk/models"_s)));
        // Nothing is chosen again here. The stored choice survived the failure, and the refresh
        // resolves it anew.
        store.refresh(R::ollama);
        QCOMPARE(store.location(R::ollama).preferenceIssue, std::nullopt);
        QCOMPARE(store.location(R::ollama).metadata.state, StorageDirectoryState::available);
    }

    void choicesWithoutAUsableBookmark()
    {
        StoreFixture fixture;
        QVERIFY(makeFolder(fixture.path(u"kept"_s)));
        // A stored path without bookmark data.
        fixture.bookmarks->setLocator(fixture.url(u"kept"_s), R::speech);
        // Bookmark data that does not resolve, with no path.
        fixture.bookmarks->setBookmarkData("/nowhere/at/all", R::imageDiffusers);
        // Built only now, so that the store meets both damaged choices as it starts.
        auto &store = fixture.make();

        const StorageLocation speech = store.location(R::speech);
        QCOMPARE(speech.url, fixture.url(u"kept"_s));
        QCOMPARE(speech.preferenceIssue, StoragePreferenceIssue::bookmarkUnavailable);
        QCOMPARE(speech.metadata, StorageDirectoryMetadata::unavailable());
        // The folder is there, but without a bookmark nothing of it is inspected or opened.
        for (const EffectiveStorageAssignment &effective : store.effectiveAssignmentStates().value(R::speech))
            QCOMPARE(effective.metadata, StorageDirectoryMetadata::unavailable());
        store.inspectWithTimeout(R::speech); // the rescan
        // The list also holds folders inspected for other runtimes, so each entry is checked
        // against the chosen path instead of expecting an empty list.
        for (const QUrl &inspected : fixture.inspector->inspected)
            QVERIFY2(!inspected.toLocalFile().startsWith(fixture.path(u"kept"_s)), qPrintable(inspected.toString()));
        RecordingRevealer revealer;
        QCOMPARE(failureOf([&] { store.reveal(R::speech, revealer); }), Case::explicitBookmarkUnavailable);
        QCOMPARE(failureOf([&] { store.accessLease(R::speech); }), Case::explicitBookmarkUnavailable);
        // No access was begun for either damaged choice, not even one that was ended again.
        QCOMPARE(fixture.bookmarks->starts, 0);

        const StorageLocation image = store.location(R::imageDiffusers);
        QCOMPARE(image.url,
                 QUrl::fromLocalFile(applicationSupportDirectory().toLocalFile() + u"/Unavailable/imageDiffusers"_s));
        QCOMPARE(image.preferenceIssue, StoragePreferenceIssue::bookmarkUnavailable);
        QCOMPARE(store.imageHubCache(), std::nullopt);
        QVERIFY(!QFileInfo::exists(image.url.toLocalFile()));
    }

    void staleBookmarksAreRepairedOrMarked()
    {
        StoreFixture fixture;
        QVERIFY(makeFolder(fixture.path(u"models"_s)));
        auto &store = fixture.make();
        store.chooseFolder(fixture.url(u"models"_s), R::huggingFaceMLX);

        fixture.bookmarks->reportStale = true;
        // Removing the stored path makes the repair visible: it can only be there again afterwards
        // if the refresh wrote the choice anew.
        fixture.bookmarks->defaults().removeObject(u"localModelStorageLocator.huggingFaceMLX"_s);
        store.refresh(R::huggingFaceMLX);
        QCOMPARE(store.location(R::huggingFaceMLX).preferenceIssue, std::nullopt);
        QCOMPARE(fixture.bookmarks->locator(R::huggingFaceMLX), fixture.url(u"models"_s)); // written anew

        // makeBookmark() now throws, so the stale bookmark can still be resolved but not replaced.
        // The store marks the problem and goes on using the folder.
        fixture.bookmarks->refuseBookmarks = true;
        store.refresh(R::huggingFaceMLX);
        const StorageLocation location = store.location(R::huggingFaceMLX);
        QCOMPARE(location.preferenceIssue, StoragePreferenceIssue::staleBookmarkCouldNotBeRepaired);
        QCOMPARE(location.url, fixture.url(u"models"_s)); // still used
        QCOMPARE(location.metadata.state, StorageDirectoryState::available);
        QVERIFY(fixture.accessBalanced());
    }

    void revealing()
    {
        StoreFixture fixture;
        auto &store = fixture.make();
        RecordingRevealer revealer;
        // Nothing is chosen, so this is the default folder, which does not exist in the empty
        // home.
        QCOMPARE(failureOf([&] { store.reveal(R::speech, revealer); }), Case::directoryDoesNotExist);

        QVERIFY(makeFolder(fixture.path(u"voices"_s)));
        store.chooseFolder(fixture.url(u"voices"_s), R::speech);
        store.reveal(R::speech, revealer);
        QCOMPARE(revealer.revealed, QList<QUrl>{fixture.url(u"voices"_s)});

        // Became read-only after the choice: refused, and the access taken for it ended.
        QVERIFY(QFile::setPermissions(fixture.path(u"voices"_s), readOnly));
        QCOMPARE(failureOf([&] { store.reveal(R::speech, revealer); }), Case::directoryIsNotWritable);
        QFile::setPermissions(fixture.path(u"voices"_s), usual);
        // Still the one entry from the first reveal: the refused folder was not passed on.
        QCOMPARE(revealer.revealed.size(), 1);
        QVERIFY(fixture.accessBalanced());
    }

    void leasesForLaunches()
    {
        StoreFixture fixture;
        QVERIFY(makeFolder(fixture.path(u".ollama/models"_s)));
        // Speech is pointed at a folder that does not exist, while Ollama keeps its default, which
        // was made above.
        auto &store = fixture.make({{u"TESSARY_SPEECH_MODELS"_s, fixture.path(u"missing-speech"_s)}});

        // Default and configured folders need no lease.
        const auto ollama = store.accessLease(R::ollama);
        QVERIFY(!ollama.lease);
        QCOMPARE(ollama.environment.value(u"OLLAMA_MODELS"_s), fixture.path(u".ollama/models"_s));
        // Needing no lease does not excuse a folder from validation: a configured folder that is
        // missing stops the launch.
        QCOMPARE(failureOf([&] { store.accessLease(R::speech); }), Case::directoryDoesNotExist);

        // A chosen folder is leased; releasing twice ends the access once.
        QVERIFY(makeFolder(fixture.path(u"image"_s)));
        store.chooseFolder(fixture.url(u"image"_s), R::imageDiffusers);
        // Choosing the folder has already added to the count, so the release is measured from
        // here.
        const int stopsBefore = fixture.bookmarks->stops;
        const auto image = store.accessLease(R::imageDiffusers);
        QVERIFY(image.lease);
        QCOMPARE(image.environment.value(u"TESSARY_IMAGE_MODELS"_s), fixture.path(u"image"_s));
        // The chosen folder itself goes into TESSARY_IMAGE_MODELS, and the Hugging Face home is
        // put in a subfolder: "image" gives "image/huggingface".
        QCOMPARE(image.environment.value(u"HF_HOME"_s), fixture.path(u"image/huggingface"_s));
        // The lease keeps one access open until it is released, so the counts must differ here.
        QVERIFY(!fixture.accessBalanced());
        image.lease->release();
        image.lease->release();
        QCOMPARE(fixture.bookmarks->stops, stopsBefore + 1);
        QVERIFY(fixture.accessBalanced());

        // A chosen folder that fails validation leaves no access open.
        QVERIFY(QFile::setPermissions(fixture.path(u"image"_s), readOnly));
        // Access has to begin before the folder can be checked, so the failing path must end it
        // too; no lease is returned that could do so later.
        QCOMPARE(failureOf([&] { store.accessLease(R::imageDiffusers); }), Case::directoryIsNotWritable);
        QFile::setPermissions(fixture.path(u"image"_s), usual);
        QVERIFY(fixture.accessBalanced());
    }

    void onlyAMissingDefaultFolderIsPrepared()
    {
        StoreFixture fixture;
        // HF_HOME makes this folder the user's own setting, while Ollama has none and so keeps its
        // default.
        auto &store = fixture.make({{u"HF_HOME"_s, fixture.path(u"configured/hf"_s)}});
        store.prepareFolder(R::ollama);
        QVERIFY(QFileInfo(fixture.path(u".ollama/models"_s)).isDir());
        QCOMPARE(store.location(R::ollama).metadata.state, StorageDirectoryState::available);

        store.prepareFolder(R::huggingFaceMLX);
        // Looks at the parent, so that not even part of the configured path may have been created.
        // The lease below then still fails, as it would without the preparation.
        QVERIFY(!QFileInfo::exists(fixture.path(u"configured"_s)));
        QCOMPARE(failureOf([&] { store.accessLease(R::huggingFaceMLX); }), Case::directoryDoesNotExist);

        // A default folder that cannot be made reports the system's reason.
        StoreFixture blocked;
        // A plain file where the ".cache" folder belongs makes it impossible to create
        // ".cache/huggingface" below it, even with full permissions.
        QVERIFY(writeFile(blocked.path(u".cache"_s)));
        auto &blockedStore = blocked.make();
        QVERIFY_THROWS_EXCEPTION(FileSystemError, blockedStore.prepareFolder(R::speech));
        // The failed attempt must not leave the location marked as available.
        QCOMPARE(blockedStore.location(R::speech).metadata.state, StorageDirectoryState::missing);
    }
};

QTEST_GUILESS_MAIN(tst_LocalModelStorageStore)
#include "tst_LocalModelStorageStore.moc"
