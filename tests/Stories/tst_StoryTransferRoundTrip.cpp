/*
 * Stores pictures and a story in a library under a temporary folder, exports the story, reads the
 * file back and imports it under a new id into the same library. It then undoes the expected
 * differences one by one, so that what remains can be compared with the original as a whole. The
 * pictures are compared by pixel, since the export may re-encode them. A second test follows the
 * read-only mark of a story through export and parsing, without storing anything.
 */
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "BoundedStoryJSONReader.h"
#include "StoryFileImport.h"
#include "StoryLibraryFixtures.h"
#include "StoryLibraryStore.h"
#include "StoryPlaythroughExport.h"
#include "StoryTransferFixtures.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Every media reference of a story's file form, in walk order.
QStringList referencesInOrder(const StoryDocument &document)
{
    QStringList references;
    // The mapping function serves as a walker here: the callback hands each reference back
    // unchanged and the mapped result is dropped.
    mapMediaReferences(parseStoryJSONObject(document.encodedJSON()), [&](const QString &reference) {
        references.append(reference);
        return reference;
    });
    return references;
}

QImage pixels(const QByteArray &bytes)
{
    // One common format, so that the comparison turns on the pixels and not on how each file type
    // is laid out once decoded.
    return QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class tst_StoryTransferRoundTrip : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

    StoryLibraryStore store() const
    {
        // Each call builds a new store over the same root; the trash lies beside that root, inside
        // the temporary folder.
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = m_folder.path() + u"/Stories"_s;
        configuration.trash = RecordingTrash{m_folder.path() + u"/Trash"_s}.trash();
        return StoryLibraryStore(std::move(configuration));
    }

    static QString storePicture(StoryLibraryStore &library, const QString &storyID, const QByteArray &bytes)
    {
        GeneratedImage image;
        image.data = bytes;
        // The story refers to its pictures by local path, so the URL is turned into one.
        return await(library.storeIllustration(image, storyID, u"scene"_s)).toLocalFile();
    }

private Q_SLOTS:
    // A story with pictures in its scenes, for its protagonist and in its edit history comes
    // back equal to itself, apart from its new id, the transfer records and where its
    // pictures are kept; each picture shows the same pixels.
    void exportThenImportGivesTheStoryBack()
    {
        StoryLibraryStore library = store();
        StoryDocument original = storyDocument(u"original"_s);
        // Three source formats, JPEG, PNG and WebP, so the trip is tested for each of them.
        const QString face = storePicture(library, original.id, jpegImage(6, 4, 0xff808080));
        const QString scene = storePicture(library, original.id, pngImage(3, 5, 0xff10a040));
        const QString cast = storePicture(library, original.id, webpImage(2, 2, 0xff4060c0));
        original.facts.extensions.insert(u"protagonistRef"_s, JSONValue(face));
        original.authorCast[0].extensions.insert(u"ref"_s, JSONValue(cast));
        original.scenes[0].image = scene;
        StoryScene second = original.scenes[0];
        second.narration = u"The lamp room."_s;
        original.scenes.append(second);
        // FACE, CAST and SCENE are placeholders for the stored paths. The replacement is
        // case-sensitive, so names such as authorCast and afterScene stay whole.
        original.extensions.insert(
            u"narvex.editHistory.v1"_s,
            parseBoundedJSONDocument(
                js("{'version':1,'baseline':{'id':'b1','afterScene':0,'baseSpecial':null,"
                   "'setup':{'facts':{'protagonistRef':'FACE'},'authorCast':[{'name':'Mara','ref':'CAST'}]}},"
                   "'events':[{'id':'e1','sequence':1,'afterScene':1,"
                   "'patch':{'version':1,'changes':[]},'effects':{'addedCast':[{'name':'Ivo','ref':'SCENE'}]}}]}")
                    .replace(u"FACE"_s, face)
                    .replace(u"CAST"_s, cast)
                    .replace(u"SCENE"_s, scene)
                    .toUtf8()));
        library.save(original);

        // A path outside the original's media folder gives nullopt, which would end the export as
        // a missing picture.
        const QByteArray file = exportPlaythrough(original, [&](const QString &reference) -> std::optional<QByteArray> {
            return library.isInsideMediaFolder(QUrl::fromLocalFile(reference), original.id)
                       ? std::optional(readFile(reference))
                       : std::nullopt;
        });
        StoryTransferImport import = parseStoryFile(file);
        QCOMPARE(import.sourceFormat, u"Portable playthrough"_s);
        QCOMPARE(import.assets.size(), 3);
        QVERIFY(import.missingAssets.isEmpty());
        QVERIFY(!import.recordedOnly);

        import.document.id = u"copy"_s;
        const StoryDocument copy =
            await(library.importTransferred(import.document, import.assets, [] { return true; }));
        // The original was saved before the export, so the import must add a story and not replace
        // one.
        QCOMPARE(library.loadStories().size(), 2);

        const QStringList before = referencesInOrder(original);
        const QStringList after = referencesInOrder(copy);
        QCOMPARE(after.size(), before.size());
        // One protagonist, one cast member, two scenes and three places in the edit history make 7
        // references, though there are only 3 pictures.
        QCOMPARE(after.size(), 7);
        QHash<QString, QString> back;
        for (qsizetype i = 0; i < after.size(); ++i) {
            QVERIFY(library.isInsideMediaFolder(QUrl::fromLocalFile(after.at(i)), copy.id));
            QCOMPARE(pixels(readFile(after.at(i))), pixels(readFile(before.at(i))));
            // Both lists are in walk order, so equal positions name the same picture; the map
            // leads from the copy's path back to the original's.
            back.insert(after.at(i), before.at(i));
        }

        StoryDocument restored = StoryDocument::decoded(
            json::encode(JSONValue(replaceMediaReferences(parseStoryJSONObject(copy.encodedJSON()), back))));
        // Checking the result of remove proves that the import had added the record, and takes it
        // out before the comparison.
        QVERIFY(restored.extensions.remove(u"transferPolicy"_s));
        QVERIFY(restored.extensions.remove(u"transferProvenance"_s));
        restored.id = original.id;
        QCOMPARE(restored, original);
    }

    void aReadOnlySourceStaysRecordedOnly()
    {
        StoryDocument original = storyDocument(u"original"_s);
        original.extensions.insert(
            u"transferPolicy"_s,
            parseBoundedJSONDocument(j("{'version':2,'generation':'manual','readOnly':true,"
                                       "'sourceReadOnly':true,'sourceFormat':'Standalone HTML edition'}")));
        const StoryTransferImport import = parseStoryFile(exportPlaythrough(original, {}));
        QVERIFY(import.recordedOnly);
        // The format names the file just read, not the "Standalone HTML edition" recorded in the
        // policy.
        QCOMPARE(import.sourceFormat, u"Portable playthrough"_s);
    }
};

QTEST_GUILESS_MAIN(tst_StoryTransferRoundTrip)
#include "tst_StoryTransferRoundTrip.moc"
