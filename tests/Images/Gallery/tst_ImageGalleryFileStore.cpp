#include "FileSystemError.h"
#include "GalleryTestSupport.h"
#include "ImageGalleryFileStore.h"
#include "ImageGalleryStorageError.h"
#include "LocalDataTrashError.h"
#include "SingleQuotedJSON.h"
#include "WithoutAccessOverride.h"
#include "TestPaths.h"
#include "ProcessState.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using Case = ImageGalleryStorageError::Case;

Q_DECLARE_METATYPE(tessary::ImageGalleryStorageError::Case)

namespace {

constexpr qint64 limit = 64 * 1024 * 1024;

std::optional<ImageGalleryStorageError> galleryErrorOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const ImageGalleryStorageError &error) {
        return error;
    }
    return std::nullopt;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file of that many zero bytes that takes no disk space.
bool writeSparse(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

QStringList sortedNames(QStringList names)
{
    names.sort();
    return names;
}

QString nameOf(const QByteArray &bytes)
{
    return imageGalleryContentFileName(bytes);
}

// A readable manifest of one entry, with its text changed by `edit`.
QByteArray manifestWith(const QString &imageFile, const char *edit = nullptr, const char *replacement = nullptr)
{
    QByteArray text = j("{'version':1,'entries':[{'id':'7C9E6679-7425-40DE-944B-E07FC1F90AE7','imageFile':'NAME',"
                        "'mimeType':'image\\/png','recipe':{'model':{'local':{'_0':'flux'}},'prompt':'p',"
                        "'negativePrompt':'','steps':4,'size':'64x64','guidance':1,'imageCount':1,'references':[]}}]}");
    if (edit)
        text.replace(j(edit), j(replacement));
    text.replace("NAME", imageFile.toUtf8());
    return text;
}

} // namespace

// The image history on disk: the manifest's form, files shared by content, what a load does
// with a manifest it cannot use, links, limits, pruning beside "Recovery", killed saves.
class tst_ImageGalleryFileStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QList<QString> m_trashed;

    QString root() const { return m_dir.filePath(u"Images/Gallery"_s); }
    QString manifest() const { return root() + u"/gallery.json"_s; }
    QString files() const { return root() + u"/Files"_s; }
    QString recovery() const { return root() + u"/Recovery"_s; }
    QStringList contentFiles() const { return QDir(files()).entryList(QDir::Files | QDir::System, QDir::Name); }
    QStringList recoveryFiles() const { return QDir(recovery()).entryList(QDir::Files | QDir::Hidden); }
    ImageGalleryFileStore store()
    {
        return ImageGalleryFileStore(root(), LocalDataTrash{[this](const QString &path) {
                                         m_trashed << path;
                                         QDir(path).removeRecursively();
                                     }});
    }

private Q_SLOTS:
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_trashed.clear();
    }

    void aFreshFolderLoadsEmptyAndAnEmptySaveEmptiesFiles()
    {
        QCOMPARE(store().load(), QList<ImageGalleryEntry>());
        QVERIFY(!QFileInfo::exists(root()));

        ImageGalleryFileStore gallery = store();
        gallery.save({galleryEntry("abc")});
        QVERIFY(writeBytes(files() + u"/.hidden"_s, "kept"));
        gallery.save({});
        QCOMPARE(fileBytes(manifest()), QByteArray(R"({"version":1,"entries":[]})"));
        QCOMPARE(contentFiles(), QStringList());
        QVERIFY(QFileInfo::exists(files() + u"/.hidden"_s));
        QCOMPARE(QFileInfo(root()).permissions() & QFile::ReadOther, QFile::Permissions());
    }

    // The stored form, byte for byte, and what comes back from it.
    void theManifestHasItsFixedFormAndRoundTrips()
    {
        ImageGalleryEntry full = galleryEntry("abc", {"ref"});
        full.image.id = QUuid(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s);
        full.image.url = QUrl(u"https://images.example/a b.png"_s);
        full.recipe.model = GeneratedImageRecipe::Model::provider(ModelID(u"openAI:gpt-image-1"_s));
        full.recipe.quality = u"high"_s;
        full.recipe.seed = -42;
        full.recipe.upscaleProvenance = ImageUpscaleProvenance{QUuid(u"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"_s), 4,
                                                               u"r1"_s, QString(64, u'c'), u"v1"_s};
        full.recipe.mediaOrder = MediaImageOrder{QUuid::createUuid(), Timestamp{5}, 1, 2};
        ImageGalleryEntry linked;
        linked.image.id = QUuid(u"7c9e6679-7425-40de-944b-e07fc1f90ae7"_s);
        linked.image.url = QUrl(u"http://127.0.0.1:5300/out/images/1.png"_s);
        linked.recipe = galleryEntry("x").recipe;

        store().save({full, linked});
        const QString ref = nameOf("ref");
        QCOMPARE(
            fileBytes(manifest()),
            j("{'version':1,'entries':[{'id':'6F9619FF-8B86-D011-B42D-00C04FC964FF',"
              "'sourceURL':'https:\\/\\/images.example\\/a%20b.png',"
              "'imageFile':'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.image',"
              "'mimeType':'image\\/png','recipe':{'model':{'provider':{'_0':'openAI:gpt-image-1'}},"
              "'prompt':'A lighthouse','negativePrompt':'','steps':4,'size':'768x768','guidance':3.5,"
              "'quality':'high','imageCount':1,'references':[{'mimeType':'image\\/jpeg','file':'REF'}],"
              "'seed':-42,'upscaleProvenance':{'originalID':'AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE','scale':4,"
              "'revision':'r1','checkpointSHA256':'cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc',"
              "'algorithmVersion':'v1'}}},"
              "{'id':'7C9E6679-7425-40DE-944B-E07FC1F90AE7','sourceURL':'http:\\/\\/127.0.0.1:5300\\/out\\/images\\/"
              "1.png',"
              "'recipe':{'model':{'local':{'_0':'flux-schnell'}},'prompt':'A lighthouse',"
              "'negativePrompt':'','steps':4,'size':'768x768','guidance':3.5,'imageCount':1,'references':[]}}]}")
                .replace("REF", ref.toUtf8()));
        QCOMPARE(fileBytes(files() + u'/' + ref), QByteArray("ref"));

        const QList<ImageGalleryEntry> loaded = store().load();
        QCOMPARE(loaded.size(), 2);
        QVERIFY(!loaded[0].recipe.mediaOrder);
        full.recipe.mediaOrder.reset();
        QCOMPARE(withBytesInMemory(loaded)[0], full);
        QCOMPARE(loaded[0].image.id, full.image.id);
        linked.image.data.reset();
        QCOMPARE(loaded[1], linked);
    }

    // One file per content, across entries and between images and references; a file goes
    // only when no entry names it any more.
    void equalBytesShareOneFile()
    {
        ImageGalleryFileStore gallery = store();
        const ImageGalleryEntry first = galleryEntry("same", {"same", "other"});
        const ImageGalleryEntry second = galleryEntry("same", {"other"});
        gallery.save({first, second});
        QCOMPARE(contentFiles(), sortedNames({nameOf("other"), nameOf("same")}));
        gallery.save({second});
        QCOMPARE(contentFiles().size(), 2);
        gallery.save({galleryEntry("third")});
        QCOMPARE(contentFiles(), QStringList{nameOf("third")});
        QCOMPARE(withBytesInMemory(store().load()), QList<ImageGalleryEntry>{galleryEntry("third")});
    }

    // What one run remembers (names of buffers, files already compared) never hides a change.
    void changedBytesAndChangedFilesAreWrittenAgain()
    {
        ImageGalleryFileStore gallery = store();
        ImageGalleryEntry entry = galleryEntry("bytes");
        gallery.save({entry});
        const QString path = files() + u'/' + nameOf("bytes");
        QVERIFY(writeBytes(path, "BYTES"));
        gallery.save({entry});
        QCOMPARE(fileBytes(path), QByteArray("bytes"));

        (*entry.image.data)[0] = 'B';
        gallery.save({entry});
        QCOMPARE(contentFiles(), QStringList{nameOf("Bytes")});
        QCOMPARE(withBytesInMemory(gallery.load()), QList<ImageGalleryEntry>{entry});
    }

    void damagedManifestsAreSetAside_data()
    {
        QTest::addColumn<QByteArray>("manifestBytes");
        QTest::addColumn<QString>("content");
        QTest::addColumn<qint64>("contentSize");
        QTest::addColumn<Case>("failure");
        const QString name = nameOf("abc");
        QTest::newRow("version 2") << manifestWith(name, "'version':1", "'version':2") << u"file"_s << 3LL
                                   << Case::corruptManifest;
        QByteArray repeated = manifestWith(name);
        const qsizetype start = repeated.indexOf('[') + 1;
        const qsizetype end = repeated.lastIndexOf(']');
        repeated.insert(end, ',' + repeated.mid(start, end - start));
        QTest::newRow("repeated id") << repeated << u"file"_s << 3LL << Case::corruptManifest;
        QTest::newRow("path separator") << manifestWith(u"../"_s + name) << u"file"_s << 3LL << Case::corruptManifest;
        QTest::newRow("missing content file") << manifestWith(name) << u"none"_s << 0LL << Case::corruptManifest;
        QTest::newRow("neither file nor url")
            << manifestWith(name, "'imageFile':'NAME',", "") << u"file"_s << 3LL << Case::corruptManifest;
        QTest::newRow("unparseable url only")
            << manifestWith(name, "'imageFile':'NAME',", "'sourceURL':'http:\\/\\/[::1',") << u"file"_s << 3LL
            << Case::corruptManifest;
        QTest::newRow("not json") << QByteArray("{\"version\":1,") << u"file"_s << 3LL << Case::corruptManifest;
        QTest::newRow("required value null")
            << manifestWith(name, "'prompt':'p'", "'prompt':null") << u"file"_s << 3LL << Case::corruptManifest;
        QTest::newRow("required key missing")
            << manifestWith(name, "'prompt':'p',", "") << u"file"_s << 3LL << Case::corruptManifest;
        QTest::newRow("integer as text") << manifestWith(name, "'steps':4", "'steps':'4'") << u"file"_s << 3LL
                                         << Case::corruptManifest;
        QTest::newRow("fractional integer")
            << manifestWith(name, "'steps':4", "'steps':4.5") << u"file"_s << 3LL << Case::corruptManifest;
        QTest::newRow("two model kinds") << manifestWith(name, "{'local':{'_0':'flux'}}",
                                                         "{'local':{'_0':'flux'},'provider':{'_0':'a:b'}}")
                                         << u"file"_s << 3LL << Case::corruptManifest;
        QTest::newRow("text after the manifest")
            << manifestWith(name) + "x" << u"file"_s << 3LL << Case::corruptManifest;
        QTest::newRow("empty manifest") << QByteArray() << u"file"_s << 3LL << Case::corruptManifest;
        QTest::newRow("manifest over the cap") << QByteArray("sparse") << u"file"_s << 3LL << Case::corruptManifest;
        QTest::newRow("empty content file") << manifestWith(name) << u"file"_s << 0LL << Case::imageTooLarge;
        QTest::newRow("content over the limit") << manifestWith(name) << u"file"_s << limit + 1 << Case::imageTooLarge;
        QTest::newRow("content file is a link") << manifestWith(name) << u"link"_s << 3LL << Case::imageTooLarge;
        QTest::newRow("content file is a folder") << manifestWith(name) << u"folder"_s << 0LL << Case::imageTooLarge;
    }

    void damagedManifestsAreSetAside()
    {
        QFETCH(QByteArray, manifestBytes);
        QFETCH(QString, content);
        QFETCH(qint64, contentSize);
        QFETCH(Case, failure);
        QVERIFY(QDir().mkpath(files()));
        const QString contentPath = files() + u'/' + nameOf("abc");
        if (content == u"file"_s)
            QVERIFY(contentSize == 3 ? writeBytes(contentPath, "abc") : writeSparse(contentPath, contentSize));
        if (content == u"link"_s) {
            QVERIFY(writeBytes(m_dir.filePath(u"outside"_s), "abc"));
            QVERIFY(makeLink(m_dir.filePath(u"outside"_s), contentPath));
        }
        if (content == u"folder"_s)
            QVERIFY(QDir().mkpath(contentPath));
        if (manifestBytes == "sparse")
            QVERIFY(writeSparse(manifest(), limit + 1));
        else
            QVERIFY(writeBytes(manifest(), manifestBytes));

        const std::optional<ImageGalleryStorageError> error = galleryErrorOf([this] { store().load(); });
        QVERIFY(error);
        QCOMPARE(error->errorCase(), failure);
        QVERIFY(!QFileInfo::exists(manifest()));
        QCOMPARE(recoveryFiles().size(), 1);
        const QString setAside = recoveryFiles().constFirst();
        QVERIFY2(QRegularExpression(u"^gallery-corrupt-[0-9]+-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.json$"_s)
                     .match(setAside)
                     .hasMatch(),
                 qPrintable(setAside));
        QVERIFY2(error->message().contains(setAside), qPrintable(error->message()));
        if (manifestBytes != "sparse")
            QCOMPARE(fileBytes(recovery() + u'/' + setAside), manifestBytes);
        QCOMPARE(store().load(), QList<ImageGalleryEntry>());
        QVERIFY(QFileInfo::exists(contentPath) || content == u"none"_s);
    }

    // Content files are read while the manifest is decoded, from the names its bytes hold: a
    // name written with escapes is still read, and a name that only a prompt mentions fails nothing.
    void namesInTheManifestTextAreNotTakenOnTrust()
    {
        const QString name = nameOf("abc");
        const QString missing = nameOf("not stored");
        QVERIFY(QDir().mkpath(files()));
        QVERIFY(writeBytes(files() + u'/' + name, "abc"));
        QByteArray text = manifestWith(name, "'prompt':'p'", "'prompt':'see MISSING'");
        text.replace("MISSING", missing.toUtf8());
        text.replace(name.toUtf8(), "\\u00" + QByteArray::number(name.at(0).unicode(), 16) + name.mid(1).toUtf8());
        QVERIFY(!text.contains(name.toUtf8()));
        QVERIFY(writeBytes(manifest(), text));

        const QList<ImageGalleryEntry> entries = store().load();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.constFirst().image.file->read(), QByteArray("abc"));
        QCOMPARE(entries.constFirst().recipe.prompt, u"see "_s + missing);
    }

    // A load keeps the images' bytes in their files and reads only what the records need;
    // saving what it gave back names the same files without reading or writing them, and a
    // file that went away is refused before anything is written.
    void imageBytesStayInTheirFiles()
    {
        ImageGalleryFileStore gallery = store();
        const ImageGalleryEntry entry = galleryEntry("image bytes", {"reference bytes"});
        gallery.save({entry, galleryEntry("other")});
        const QList<ImageGalleryEntry> loaded = store().load();
        const GeneratedImage &image = loaded.constFirst().image;
        QVERIFY(!image.data);
        QCOMPARE(image.file->path, files() + u'/' + nameOf("image bytes"));
        QCOMPARE(image.file->size, qint64(11));
        QCOMPARE(image.file->read(), QByteArray("image bytes"));
        QCOMPARE(image.file->readHead(5), QByteArray("image"));
        // The recipes' references come back as bytes.
        QCOMPARE(loaded.constFirst().recipe.referenceImages.constFirst().data, QByteArray("reference bytes"));

        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(image.file->path).constData(), &before), 0);
        ImageGalleryFileStore again = store();
        again.save(loaded);
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(image.file->path).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(withBytesInMemory(again.load()), withBytesInMemory(loaded));

        const QByteArray manifestBefore = fileBytes(manifest());
        QVERIFY(QFile::remove(loaded.last().image.file->path));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, again.save(loaded));
        QCOMPARE(fileBytes(manifest()), manifestBefore);
        QVERIFY_THROWS_EXCEPTION(FileSystemError, loaded.last().image.file->read());

        // A file changed behind the store's back is not read as the image.
        QVERIFY(writeBytes(image.file->path, "other bytes, longer"));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, image.file->read());
    }

    void aContentFileOfExactlyTheLimitIsKept()
    {
        QByteArray bytes(limit, 'x');
        const ImageGalleryEntry entry = galleryEntry(bytes);
        store().save({entry});
        QCOMPARE(withBytesInMemory(store().load()), QList<ImageGalleryEntry>{entry});
    }

    // Nothing is written for a history that could not be loaded again or is out of bounds.
    void unsavableHistoriesWriteNothing_data()
    {
        QTest::addColumn<QList<ImageGalleryEntry>>("entries");
        QTest::addColumn<int>("failure");
        ImageGalleryEntry neither = galleryEntry("a");
        neither.image.data.reset();
        ImageGalleryEntry invalidURL = neither;
        invalidURL.image.url = QUrl(u"http://[::1"_s);
        ImageGalleryEntry repeated = galleryEntry("b");
        ImageGalleryEntry again = galleryEntry("c");
        again.image.id = repeated.image.id;
        ImageGalleryEntry notANumber = galleryEntry("d");
        notANumber.recipe.guidance = std::nan("");
        const int corrupt = int(Case::corruptManifest);
        const int tooLarge = int(Case::imageTooLarge);
        QTest::newRow("neither bytes nor url") << QList{galleryEntry("ok"), neither} << corrupt;
        QTest::newRow("invalid url only") << QList{invalidURL} << corrupt;
        QTest::newRow("repeated id") << QList{repeated, again} << corrupt;
        QTest::newRow("empty image") << QList{galleryEntry("ok"), galleryEntry(QByteArray())} << tooLarge;
        QTest::newRow("reference over the limit")
            << QList{galleryEntry("ok", {QByteArray(limit + 1, 'r')})} << tooLarge;
        QTest::newRow("guidance not a number") << QList{notANumber} << -1;
    }

    void unsavableHistoriesWriteNothing()
    {
        QFETCH(QList<ImageGalleryEntry>, entries);
        QFETCH(int, failure);
        try {
            store().save(entries);
            QFAIL("the save did not fail");
        } catch (const ImageGalleryStorageError &error) {
            QCOMPARE(int(error.errorCase()), failure);
        } catch (const TessaryError &error) {
            QVERIFY2(failure < 0, qPrintable(error.message()));
        }
        QVERIFY(!QFileInfo::exists(root()));
    }

    void aLinkedRootIsRefusedAndLeftAlone()
    {
        const QString real = m_dir.filePath(u"elsewhere"_s);
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QDir().mkpath(QFileInfo(root()).path()));
        QVERIFY(makeLink(real, root()));
        QCOMPARE(galleryErrorOf([this] { store().save({galleryEntry("a")}); })->errorCase(), Case::corruptManifest);
        QCOMPARE(QDir(real).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QVERIFY(writeBytes(real + u"/gallery.json"_s, "{}"));
        QCOMPARE(galleryErrorOf([this] { store().load(); })->errorCase(), Case::corruptManifest);
        QCOMPARE(QDir(real).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"gallery.json"_s});
        try {
            store().removeAll();
            QFAIL("a linked root went to the Trash");
        } catch (const LocalDataTrashError &error) {
            QCOMPARE(error.errorCase(), LocalDataTrashError::Case::symbolicLink);
        }
        QVERIFY(m_trashed.isEmpty());
    }

    void aLinkInPlaceOfAContentFile()
    {
        QVERIFY(QDir().mkpath(files()));
        const QString path = files() + u'/' + nameOf("a");
        QVERIFY(writeBytes(m_dir.filePath(u"target"_s), "a"));
        QVERIFY(makeLink(m_dir.filePath(u"target"_s), path));
        QCOMPARE(galleryErrorOf([this] { store().save({galleryEntry("a")}); })->errorCase(), Case::corruptManifest);
        QVERIFY(QFile::remove(m_dir.filePath(u"target"_s)));
        // A dangling link counts as nothing there: the file replaces the link, not its target.
        store().save({galleryEntry("a")});
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(fileBytes(path), QByteArray("a"));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(u"target"_s)));
    }

    // A set-aside manifest keeps the files it names, even cut short; everything else is pruned.
    // What cannot be read in "Recovery" stops all pruning.
    void recoveryKeepsOnlyTheFilesItsManifestsName()
    {
        ImageGalleryFileStore gallery = store();
        gallery.save({galleryEntry("kept", {"ref"}), galleryEntry("lost")});
        QVERIFY(QFile::remove(files() + u'/' + nameOf("lost")));
        QVERIFY(galleryErrorOf([&] { gallery.load(); }));
        QCOMPARE(recoveryFiles().size(), 1);
        // A second, cut-off manifest in "Recovery".
        QVERIFY(writeBytes(recovery() + u"/.cut.json"_s,
                           "{\"version\":1,\"entries\":[{\"imageFile\":\"" + nameOf("cut").toUtf8() + "\""));
        QVERIFY(writeBytes(files() + u'/' + nameOf("cut"), "cut"));
        QVERIFY(writeBytes(files() + u'/' + nameOf("stray"), "stray"));

        gallery.save({galleryEntry("new")});
        QCOMPARE(contentFiles(), sortedNames({nameOf("kept"), nameOf("ref"), nameOf("cut"), nameOf("new")}));

        QVERIFY(QDir().mkpath(recovery() + u"/folder"_s));
        gallery.save({galleryEntry("newer")});
        QCOMPARE(contentFiles().size(), 5);
        QVERIFY(QDir(recovery() + u"/folder"_s).removeRecursively());
        gallery.save({galleryEntry("newer")});
        QCOMPARE(contentFiles(), sortedNames({nameOf("kept"), nameOf("ref"), nameOf("cut"), nameOf("newer")}));
    }

    // A manifest that cannot be read says nothing of its content: it stays, and no save
    // replaces it until it can be read.
    void anUnreadableManifestStaysAndHoldsOffSaves()
    {
        const ImageGalleryEntry entry = galleryEntry("a");
        store().save({entry});
        const QByteArray before = fileBytes(manifest());
        QCOMPARE(::chmod(QFile::encodeName(manifest()).constData(), 0), 0);
        ImageGalleryFileStore gallery = store();
        {
            const WithoutAccessOverride asAnyUser;
            const std::optional<ImageGalleryStorageError> error = galleryErrorOf([&] { gallery.load(); });
            QVERIFY(error);
            QCOMPARE(error->errorCase(), Case::historyUnreadable);
            QVERIFY2(error->message().contains(u"Permission denied"_s), qPrintable(error->message()));
            QCOMPARE(galleryErrorOf([&] { gallery.save({}); })->errorCase(), Case::historyUnreadable);
        }
        QCOMPARE(::chmod(QFile::encodeName(manifest()).constData(), 0600), 0);
        QVERIFY(!QFileInfo::exists(recovery()));
        QCOMPARE(fileBytes(manifest()), before);
        QCOMPARE(withBytesInMemory(gallery.load()), QList<ImageGalleryEntry>{entry});
    }

    void removeAllHandsTheFolderToTheTrash()
    {
        store().removeAll();
        QVERIFY(m_trashed.isEmpty());
        store().save({galleryEntry("a")});
        store().removeAll();
        QCOMPARE(m_trashed, QList<QString>{root()});
        QCOMPARE(store().load(), QList<ImageGalleryEntry>());
    }

    void theInMemoryTwin()
    {
        const std::unique_ptr<ImageGalleryStoring> made = makeImageGalleryStore();
        QVERIFY(dynamic_cast<VolatileImageGalleryStore *>(made.get()));
        ImageGalleryEntry neither = galleryEntry("a");
        neither.image.data.reset();
        made->save({galleryEntry("a"), neither});
        QCOMPARE(made->load(), (QList<ImageGalleryEntry>{galleryEntry("a"), neither}));
        made->removeAll();
        QCOMPARE(made->load(), QList<ImageGalleryEntry>());
        QVERIFY(!QFileInfo::exists(ImageGalleryFileStore::defaultRootDirectory()));
    }

    // A save killed at any moment leaves the old or the new history, and the files it names.
    void aKilledSaveLeavesTheOldOrTheNewHistory()
    {
        for (int round = 0; round < 12; ++round) {
            QDir(root()).removeRecursively();
            QProcess saver;
            saver.setProgram(tessary::test::builtPath(IMAGE_GALLERY_SAVE_LOOP_BINARY));
            saver.setArguments({root()});
            saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            saver.start();
            QVERIFY(saver.waitForStarted(60000));
            QVERIFY(saver.waitForReadyRead(60000));
            QTest::qWait(int(QRandomGenerator::global()->bounded(1, 40)));
            signalChild(saver, SIGKILL);
            QVERIFY(saver.waitForFinished(60000));

            const QList<ImageGalleryEntry> loaded = store().load();
            QVERIFY(loaded.size() == 1 || loaded.size() == 3);
            for (const ImageGalleryEntry &entry : loaded) {
                QCOMPARE(entry.recipe.prompt, loaded.size() == 1 ? u"Old"_s : u"New"_s);
                QCOMPARE(entry.image.file->size, loaded.size() == 1 ? 1000 : 300'000);
                QCOMPARE(entry.recipe.referenceImages.constFirst().data, QByteArray(500, 'r'));
            }
            QVERIFY(QDir(root()).entryList(QDir::Files | QDir::Hidden).contains(u"gallery.json"_s));
            QCOMPARE(QDir(root()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        }
    }
};

QTEST_GUILESS_MAIN(tst_ImageGalleryFileStore)
#include "tst_ImageGalleryFileStore.moc"
