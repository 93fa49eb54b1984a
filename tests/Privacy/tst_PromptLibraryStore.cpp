#include "FileSystemError.h"
#include "PromptLibraryFileStore.h"
#include "PromptLibraryStorageError.h"
#include "PromptLibraryStore.h"
#include "PromptLibraryTestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A storage that keeps the last saved document and can be told to refuse.
class RecordingStorage final : public PromptLibraryStoring {
public:
    PromptLibraryDocument stored;
    int saves = 0;
    std::function<void()> failure;
    bool loadFails = false;

    PromptLibraryDocument load() override
    {
        if (loadFails)
            throw PromptLibraryStorageError(PromptLibraryStorageError::Case::corruptManifest);
        return stored;
    }
    void save(const PromptLibraryDocument &document) override
    {
        if (failure)
            failure();
        document.validate();
        stored = document;
        ++saves;
    }
    void eraseLibrary() override
    {
        if (failure)
            failure();
        stored = {};
    }
};

void refuseWrites()
{
    throw FileSystemError(u"write"_s, u"/data/Prompt Library/library.json"_s, u"Read-only file system"_s, EROFS);
}

} // namespace

// The observable library: every change saved at once and undone when the save fails; read
// only, but still usable, in private mode.
class tst_PromptLibraryStore : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingStorage> m_storage;
    std::unique_ptr<PromptLibraryStore> m_store;

    PromptLibraryStore &makeStore(PromptLibraryDocument stored = {})
    {
        m_storage = std::make_shared<RecordingStorage>();
        m_storage->stored = std::move(stored);
        m_store = std::make_unique<PromptLibraryStore>(m_storage);
        return *m_store;
    }

private Q_SLOTS:
    void savePromptTrimsAndStartsUnused()
    {
        PromptLibraryStore &store = makeStore();
        QVERIFY(store.savePrompt(u"  Summary  "_s, u"Summarise this.\n"_s, PromptLibraryCategory::chat));
        QCOMPARE(store.document().prompts.size(), 1);
        const SavedPrompt saved = store.document().prompts[0];
        QCOMPARE(saved.name, u"Summary"_s);
        QCOMPARE(saved.text, u"Summarise this."_s);
        QCOMPARE(saved.useCount, 0);
        QCOMPARE(saved.createdAt, saved.updatedAt);
        QCOMPARE(m_storage->stored, store.document());
    }

    void emptyNamesOrTextsAreRefusedSilently_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("spaces for a name") << u"   "_s << u"text"_s;
        QTest::newRow("empty text") << u"Name"_s << QString();
        QTest::newRow("spaces and newlines") << u"Name"_s << u" \n\t\n "_s;
    }
    void emptyNamesOrTextsAreRefusedSilently()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        PromptLibraryStore &store = makeStore();
        QVERIFY(!store.savePrompt(name, text, PromptLibraryCategory::chat));
        QCOMPARE(store.document(), PromptLibraryDocument{});
        QVERIFY(!store.errorMessage());
        QCOMPARE(m_storage->saves, 0);
    }

    void theNameLimitIsInCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("kept");
        QTest::newRow("128 letters") << QString(128, u'a') << true;
        QTest::newRow("129 letters") << QString(129, u'a') << false;
        QTest::newRow("128 emoji") << u"😀"_s.repeated(128) << true;
        QTest::newRow("129 emoji") << u"😀"_s.repeated(129) << false;
        // A flag is two code points and one character.
        QTest::newRow("128 flags") << u"🇳🇴"_s.repeated(128) << true;
    }
    void theNameLimitIsInCharacters()
    {
        QFETCH(QString, name);
        QFETCH(bool, kept);
        PromptLibraryStore &store = makeStore();
        QCOMPARE(store.savePrompt(name, u"text"_s, PromptLibraryCategory::chat), kept);
        QCOMPARE(store.document().prompts.size(), kept ? 1 : 0);
        QCOMPARE(store.errorMessage(),
                 kept ? std::nullopt : std::optional(u"Use a name shorter than 128 characters."_s));
    }

    void theTextLimitIsInUTF8Bytes_data()
    {
        QTest::addColumn<PromptLibraryDocument>("document");
        QTest::addColumn<std::optional<PromptLibraryStorageError::Case>>("expected");
        using Case = PromptLibraryStorageError::Case;
        PromptLibraryDocument exact;
        exact.imagePresets << imagePreset(u"P"_s);
        exact.imagePresets[0].negativePrompt = QString(262'144, u'n');
        QTest::newRow("262,144 bytes") << exact << std::optional<Case>();
        PromptLibraryDocument over = exact;
        over.imagePresets[0].negativePrompt += u'n';
        QTest::newRow("262,145 bytes") << over << std::optional(Case::promptTooLarge);
        PromptLibraryDocument multibyte;
        // 87,382 three-byte characters: 262,146 bytes in only 87,382 UTF-16 units.
        multibyte.prompts << savedPrompt(u"M"_s, QString(87'382, QChar(0x20AC)));
        QTest::newRow("multi-byte over") << multibyte << std::optional(Case::promptTooLarge);
        PromptLibraryDocument both;
        both.prompts << savedPrompt(QString(200, u'a'), QString(300'000, u't'));
        QTest::newRow("both broken") << both << std::optional(Case::nameTooLong);
    }
    void theTextLimitIsInUTF8Bytes()
    {
        QFETCH(PromptLibraryDocument, document);
        QFETCH(std::optional<PromptLibraryStorageError::Case>, expected);
        try {
            document.validate();
            QVERIFY(!expected);
        } catch (const PromptLibraryStorageError &error) {
            QCOMPARE(std::optional(error.errorCase()), expected);
        }
    }

    void duplicatesAreKept()
    {
        PromptLibraryStore &store = makeStore();
        QVERIFY(store.savePrompt(u"Same"_s, u"text"_s, PromptLibraryCategory::chat));
        QVERIFY(store.savePrompt(u"Same"_s, u"text"_s, PromptLibraryCategory::chat));
        QCOMPARE(store.promptsInCategory(PromptLibraryCategory::chat).size(), 2);
    }

    void promptsAreOrderedByUseThenRecency()
    {
        PromptLibraryDocument stored;
        stored.prompts << savedPrompt(u"older"_s, u"t"_s, PromptLibraryCategory::image, 3, 100)
                       << savedPrompt(u"chat"_s, u"t"_s, PromptLibraryCategory::chat, 9, 300)
                       << savedPrompt(u"later"_s, u"t"_s, PromptLibraryCategory::image, 3, 200)
                       << savedPrompt(u"most used"_s, u"t"_s, PromptLibraryCategory::image, 4, 50)
                       << savedPrompt(u"tie"_s, u"t"_s, PromptLibraryCategory::image, 3, 100);
        PromptLibraryStore &store = makeStore(stored);
        QStringList names;
        for (const SavedPrompt &prompt : store.promptsInCategory(PromptLibraryCategory::image))
            names << prompt.name;
        QCOMPARE(names, (QStringList{u"most used"_s, u"later"_s, u"older"_s, u"tie"_s}));
        QVERIFY(store.promptsInCategory(PromptLibraryCategory::story).isEmpty());
    }

    void useCountsAndReturnsTheText()
    {
        PromptLibraryDocument stored;
        stored.prompts << savedPrompt(u"A"_s, u"the text"_s, PromptLibraryCategory::chat, 2, 100);
        stored.imagePresets << imagePreset(u"P"_s);
        PromptLibraryStore &store = makeStore(stored);
        QCOMPARE(store.usePrompt(stored.prompts[0].id), std::optional(u"the text"_s));
        QCOMPARE(m_storage->stored.prompts[0].useCount, 3);
        QVERIFY(m_storage->stored.prompts[0].updatedAt > Timestamp{100});
        QCOMPARE(store.usePrompt(QUuid::createUuid()), std::nullopt);

        // The preset comes back as it was before this use.
        QCOMPARE(store.usePreset(stored.imagePresets[0].id), std::optional(stored.imagePresets[0]));
        QCOMPARE(m_storage->stored.imagePresets[0].useCount, 1);
        QVERIFY(m_storage->stored.imagePresets[0].updatedAt > stored.imagePresets[0].updatedAt);
    }

    void privateModeKeepsTheLibraryReadOnly()
    {
        PromptLibraryDocument stored;
        stored.prompts << savedPrompt(u"A"_s, u"the text"_s, PromptLibraryCategory::chat, 2, 100);
        stored.imagePresets << imagePreset(u"P"_s);
        PromptLibraryStore &store = makeStore(stored);
        QSignalSpy readOnly(&store, &PromptLibraryStore::isReadOnlyChanged);
        store.enterPrivateMode();
        QVERIFY(store.isReadOnly());
        QCOMPARE(store.usePrompt(stored.prompts[0].id), std::optional(u"the text"_s));
        QCOMPARE(store.usePreset(stored.imagePresets[0].id), std::optional(stored.imagePresets[0]));
        QVERIFY(!store.savePrompt(u"B"_s, u"c"_s, PromptLibraryCategory::chat));
        QVERIFY(!store.savePreset(imagePreset(u"Q"_s)));
        store.deletePrompt(stored.prompts[0].id);
        store.deletePreset(stored.imagePresets[0].id);
        QCOMPARE(store.document(), stored);
        QCOMPARE(m_storage->saves, 0);
        QVERIFY(!store.privateModeDiscardDescription());

        // Erasing now would leave the library in memory to come back later: refused, said so.
        QVERIFY_THROWS_EXCEPTION(PromptLibraryStorageError, store.eraseLibrary());
        QCOMPARE(m_storage->stored, stored);

        store.leavePrivateMode();
        QCOMPARE(readOnly.size(), 2);
        QVERIFY(store.savePrompt(u"B"_s, u"c"_s, PromptLibraryCategory::chat));
        store.deletePrompt(stored.prompts[0].id);
        QCOMPARE(m_storage->stored.prompts.size(), 1);
    }

    void aFailedCommitPutsTheDocumentBack()
    {
        PromptLibraryDocument stored;
        stored.prompts << savedPrompt(u"A"_s, u"t"_s);
        PromptLibraryStore &store = makeStore(stored);
        m_storage->failure = refuseWrites;
        store.deletePrompt(stored.prompts[0].id);
        QCOMPARE(store.document(), stored);
        QVERIFY(store.errorMessage()->contains(u"Read-only file system"_s));
        // A counted use whose save failed still answers the text; the count is back.
        QCOMPARE(store.usePrompt(stored.prompts[0].id), std::optional(u"t"_s));
        QCOMPARE(store.document().prompts[0].useCount, 0);

        m_storage->failure = nullptr;
        store.deletePrompt(QUuid::createUuid());
        QCOMPARE(m_storage->saves, 1);
        QVERIFY(!store.errorMessage());
    }

    void aFailedEraseChangesNothing()
    {
        PromptLibraryDocument stored;
        stored.prompts << savedPrompt(u"A"_s, u"t"_s);
        PromptLibraryStore &store = makeStore(stored);
        m_storage->failure = refuseWrites;
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.eraseLibrary());
        QCOMPARE(store.document(), stored);
        m_storage->failure = nullptr;
        store.eraseLibrary();
        QCOMPARE(store.document(), PromptLibraryDocument{});
        QVERIFY(!store.errorMessage());
    }

    void aFailedLoadStartsEmptyWithTheReason()
    {
        auto storage = std::make_shared<RecordingStorage>();
        storage->loadFails = true;
        PromptLibraryStore store(storage);
        QCOMPARE(store.document(), PromptLibraryDocument{});
        QCOMPARE(store.errorMessage(),
                 std::optional(u"The prompt library could not be read. A recovery copy was preserved."_s));
        QVERIFY(!store.isReadOnly());
    }

    void anEqualDocumentNotifiesNoOne()
    {
        PromptLibraryDocument stored;
        stored.prompts << savedPrompt(u"A"_s, u"t"_s);
        PromptLibraryStore &store = makeStore(stored);
        QSignalSpy changed(&store, &PromptLibraryStore::documentChanged);
        store.setDocument(PromptLibraryDocument(stored));
        QCOMPARE(changed.size(), 0);
    }

    // Over the real file store: a commit that the file system refuses is undone and shows
    // the system's reason; the file keeps what it had.
    void aRefusedWriteOnDiskRollsBack()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(u"Prompt Library"_s);
        auto files = std::make_shared<PromptLibraryFileStore>(root, LocalDataTrash{});
        PromptLibraryStore store(files);
        QVERIFY(store.savePrompt(u"Kept"_s, u"text"_s, PromptLibraryCategory::chat));
        const QByteArray before = fileBytes(root + u"/library.json"_s);

        // The folder replaced by a file: nothing can be written there, whoever runs this.
        QVERIFY(QDir(root).rename(root, dir.filePath(u"moved"_s)));
        QVERIFY(writeBytes(root, "in the way"));
        const QUuid id = store.document().prompts[0].id;
        store.deletePrompt(id);
        QCOMPARE(store.document().prompts.size(), 1);
        QVERIFY(store.errorMessage());
        QVERIFY2(store.errorMessage()->startsWith(u"Could not"_s), qPrintable(*store.errorMessage()));
        QCOMPARE(fileBytes(dir.filePath(u"moved/library.json"_s)), before);
    }

    // D1 through the store: an unreadable library that stays in place is never replaced by
    // the empty library the store starts with.
    void aBlockedLibraryIsNotOverwrittenByTheNextCommit()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(u"Prompt Library"_s);
        QDir().mkpath(root);
        QVERIFY(writeBytes(root + u"/library.json"_s, "{broken"));
        QVERIFY(writeBytes(root + u"/Recovery"_s, "a file"));
        PromptLibraryStore store(std::make_shared<PromptLibraryFileStore>(root, LocalDataTrash{}));
        QVERIFY(store.errorMessage()->contains(u"left in place"_s));
        QVERIFY(!store.savePrompt(u"New"_s, u"text"_s, PromptLibraryCategory::chat));
        QVERIFY(store.errorMessage()->contains(u"library.json"_s));
        QCOMPARE(fileBytes(root + u"/library.json"_s), QByteArray("{broken"));
    }
};

QTEST_GUILESS_MAIN(tst_PromptLibraryStore)
#include "tst_PromptLibraryStore.moc"
