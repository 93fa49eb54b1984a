/*
 * Runs exportPlaythrough on variants of one fixture story and checks the JSON it returns: its
 * exact bytes, its member order, its picture table and the first error it reports. Pictures come
 * from an in-memory map through mapLoader, which can also log the references it was asked for, so
 * a test sees both what was written and what was loaded. The export time is a constant, because
 * the file records it and the golden comparison would otherwise change from run to run.
 */
#include "StoryPlaythroughExport.h"
#include "BoundedStoryJSONReader.h"
#include "StoryFileImport.h"
#include "StoryFixtures.h"
#include "StoryTransferFixtures.h"
#include "TestPaths.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Has 700 ms, while the file is expected to say 14:05:09Z: the fraction is dropped, not rounded up
// to :10.
const QDateTime exportTime = QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9, 700), Qt::UTC);

// The fixture story with the protagonist's picture at `face` and the scene's at `scene`.
StoryDocument storyWithPictures(const QString &face, const QString &scene)
{
    StoryDocument document = StoryDocument::decoded(storyJSON());
    // An empty face leaves protagonistRef as the fixture has it, whereas an empty scene string is
    // still assigned below and gives the scene an image that is present but empty.
    if (!face.isEmpty())
        document.facts.extensions.insert(u"protagonistRef"_s, JSONValue(face));
    document.scenes[0].image = scene;
    return document;
}

StoryPictureLoader mapLoader(const QHash<QString, QByteArray> &pictures, QStringList *asked = nullptr)
{
    // The map is captured by value, so the loader may outlive the caller's table; `asked` is a
    // bare pointer, and its list must live as long as the loader is used.
    return [pictures, asked](const QString &reference) -> std::optional<QByteArray> {
        // Logged before the lookup, so a reference that is not in the map is recorded too.
        if (asked)
            asked->append(reference);
        const auto it = pictures.constFind(reference);
        return it == pictures.cend() ? std::nullopt : std::optional(*it);
    };
}

JSONValue::Object exportedObject(const QByteArray &bytes)
{
    return parseStoryJSONObject(bytes);
}

} // namespace

// Lets a loader be a column of the failure table below; the macro has to stand at global scope.
Q_DECLARE_METATYPE(tessary::StoryPictureLoader)

class tst_StoryPlaythroughExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesTheGoldenBytes()
    {
        // One picture is used in two places and the narration holds a slash, so the golden file
        // pins both the shared asset and the way slashes are written.
        StoryDocument document = storyWithPictures(u"/media/face.png"_s, u"/media/face.png"_s);
        document.scenes[0].narration = u"Waves / spray."_s;
        const QByteArray bytes =
            exportPlaythrough(document, mapLoader({{u"/media/face.png"_s, pngImage(2, 1, 0xff204060)}}), exportTime);
        const QString goldenPath = sourcePath("tests/Stories/fixtures/golden-playthrough.json");
        // With this variable set, the expected file is first rewritten from this run's bytes, so
        // the comparison below tests something only when it is unset. The block closes `out`, and
        // so flushes it, before the file is opened again for reading.
        if (qEnvironmentVariableIsSet("TESSARY_WRITE_GOLDEN")) {
            QFile out(goldenPath);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(bytes);
        }
        QFile golden(goldenPath);
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QCOMPARE(bytes, golden.readAll());
    }

    void ordersMembersAndLeavesSlashesAlone()
    {
        const QByteArray bytes = exportPlaythrough(storyWithPictures({}, u"/media/a.png"_s),
                                                   mapLoader({{u"/media/a.png"_s, pngImage(1, 1)}}), exportTime);
        QVERIFY(bytes.startsWith("{\n  \"assets\""));
        // Shows that the file does contain a slash; without one, finding no escaped slash would
        // prove nothing.
        QVERIFY(bytes.contains("\"image/png\""));
        QVERIFY(!bytes.contains("\\/"));
        const qsizetype exportedAt = bytes.indexOf("\"exportedAt\": \"2026-03-01T14:05:09Z\"");
        const qsizetype sourceApp = bytes.indexOf("\"sourceApp\": \"tessary\"");
        const qsizetype sourceStoryID = bytes.indexOf("\"sourceStoryID\": \"story-1\"");
        // indexOf gives -1 for a missing text, so the chain proves that all three members were
        // found as well as their order.
        QVERIFY(exportedAt > 0 && exportedAt < sourceApp && sourceApp < sourceStoryID);
        const QStringList members = exportedObject(bytes).keys();
        QCOMPARE(members, (QStringList{u"assets"_s, u"format"_s, u"provenance"_s, u"story"_s, u"version"_s}));
    }

    void aStoryWithoutPicturesHasAnEmptyTable()
    {
        QStringList asked;
        const QByteArray bytes = exportPlaythrough(storyWithPictures({}, {}), mapLoader({}, &asked), exportTime);
        // A missing member would read as a default JSONValue, which is not an empty object, so the
        // table must be written even when it has no entries.
        QCOMPARE(JSONValue(exportedObject(bytes).value(u"assets"_s)), JSONValue(JSONValue::Object()));
        QVERIFY(asked.isEmpty()); // an empty reference is never loaded
        const StoryTransferImport import = parseStoryFile(bytes);
        QCOMPARE(import.sourceFormat, u"Portable playthrough"_s);
        QVERIFY(import.assets.isEmpty());
    }

    void aPictureUsedThreeTimesTravelsOnce()
    {
        StoryDocument document = storyWithPictures(u"/media/a.png"_s, u"/media/a.png"_s);
        StoryScene second = document.scenes[0];
        second.image = u"/media/a.png"_s;
        // The protagonist, the first scene and this copy make three references to one picture.
        document.scenes.append(second);
        QStringList asked;
        const QByteArray bytes =
            exportPlaythrough(document, mapLoader({{u"/media/a.png"_s, pngImage(3, 3)}}, &asked), exportTime);
        const JSONValue::Object file = exportedObject(bytes);
        const JSONValue::Object assets = *file.value(u"assets"_s).objectValue();
        QCOMPARE(assets.size(), 1);
        const QString reference = u"nxasset:"_s + assets.firstKey();
        const JSONValue::Object story = *file.value(u"story"_s).objectValue();
        QCOMPARE(*jsonMember(*jsonObjectMember(story, u"facts"_s), u"protagonistRef"_s)->stringValue(), reference);
        for (const JSONValue &scene : *jsonArrayMember(story, u"scenes"_s))
            QCOMPARE(*jsonMember(*scene.objectValue(), u"image"_s)->stringValue(), reference);
        QCOMPARE(asked.size(), 3); // each occurrence is loaded and checked
    }

    void aJPEGTravelsAsAMetadataFreePNG()
    {
        QImage image = solidImage(4, 4, 0xff808080);
        image.setText(u"Description"_s, u"secret-location"_s);
        const QByteArray jpeg = encodedImage(image, "jpeg");
        // Makes sure the text really got into the JPEG; otherwise its absence from the export
        // would show nothing.
        QVERIFY(jpeg.contains("secret-location"));
        const QByteArray bytes = exportPlaythrough(storyWithPictures({}, u"/media/photo.jpg"_s),
                                                   mapLoader({{u"/media/photo.jpg"_s, jpeg}}), exportTime);
        QVERIFY(!bytes.contains("secret-location"));
        const JSONValue::Object assets = *exportedObject(bytes).value(u"assets"_s).objectValue();
        QCOMPARE(assets.size(), 1);
        const JSONValue::Object entry = *assets.first().objectValue();
        QCOMPARE(*jsonMember(entry, u"mime"_s)->stringValue(), u"image/png"_s);
        // The picture is base64 inside the file, where a search for plain text cannot find it, so
        // it is decoded and searched again.
        const QByteArray png = QByteArray::fromBase64(jsonMember(entry, u"base64"_s)->stringValue()->toLatin1());
        QVERIFY(png.startsWith("\x89PNG"));
        QVERIFY(!png.contains("secret-location"));
        // The key belongs to the PNG bytes that travel, not to the JPEG that was loaded.
        QCOMPARE(assets.firstKey(), assetKeyOf(png));
        QVERIFY(assets.firstKey() != assetKeyOf(jpeg));
    }

    void theFirstFailureEndsTheExport_data()
    {
        QTest::addColumn<StoryDocument>("document");
        QTest::addColumn<StoryPictureLoader>("loader");
        QTest::addColumn<QString>("outcome");
        const StoryPictureLoader withFace = mapLoader({{u"/media/face.png"_s, pngImage(1, 1)}});
        QTest::newRow("a missing picture")
            << storyWithPictures(u"/media/face.png"_s, u"/media/gone.png"_s) << withFace
            << u"transfer: An image is unavailable. Restore it before exporting a complete playthrough."_s;
        QTest::newRow("a picture that is no picture")
            << storyWithPictures({}, u"/media/a.png"_s) << mapLoader({{u"/media/a.png"_s, "GIF89a"}})
            << u"media: The image provider returned an unsupported image format."_s;
        QTest::newRow("a loader that fails") << storyWithPictures({}, u"/media/a.png"_s)
                                             << StoryPictureLoader([](const QString &) -> std::optional<QByteArray> {
                                                    // The loader's own error must come out of the export
                                                    // unchanged, as "transfer: loader".
                                                    throw StoryTransferError::invalid(u"loader"_s);
                                                })
                                             << u"transfer: loader"_s;
        StoryDocument large = storyWithPictures({}, {});
        // 4 * 1024 * 1024 = 4,194,304 letters of one byte each fill the 4 MiB alone, so the rest
        // of the story's text takes it over the limit.
        large.opening = QString(4 * 1024 * 1024, u'a');
        QTest::newRow("story text over 4 MiB")
            << large << withFace << u"transfer: Story metadata exceeds the shared 4 MiB limit."_s;
        StoryDocument invalid = storyWithPictures({}, {});
        invalid.facts.protagonist.clear();
        QTest::newRow("an invalid story") << invalid << withFace << u"document: A protagonist is required."_s;
    }

    void theFirstFailureEndsTheExport()
    {
        QFETCH(StoryDocument, document);
        QFETCH(StoryPictureLoader, loader);
        QTEST(transferOutcome([&] { exportPlaythrough(document, loader, exportTime); }), "outcome");
    }
};

QTEST_GUILESS_MAIN(tst_StoryPlaythroughExport)
#include "tst_StoryPlaythroughExport.moc"
