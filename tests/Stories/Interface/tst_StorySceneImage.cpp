// A scene card's illustration: given by a link and fetched from a stand-in on 127.0.0.1, or
// stored on this computer; read and decoded off the interface thread, once per picture.
#include "LoopbackServer.h"
#include "StorySceneCards.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Encodes in memory, so a test can serve, store or compare the same bytes without a fixture file.
// The fill comes first because a QImage made from a size starts with uninitialised pixels.
QByteArray pngOf(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Hands over a factory, not a loader. The tests that expect a request pass it in; a button made
// without one must fail instead of fetching.
std::function<GeneratedImageBytesLoader()> systemLoader()
{
    return [] { return GeneratedImageBytesLoader::system(); };
}

// A path no earlier test fetched: fetched pictures are kept by link.
QString freshPath()
{
    return u"/scenes/"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".png"_s;
}

} // namespace

// The fetch tests count requests on a server of their own, while the stored-picture tests give no
// loader at all. Each checks the button right after it is made, then lets the event loop run until
// loading ends.
class tst_StorySceneImage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fetched_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a picture") << u"picture"_s << true;
        QTest::newRow("not found") << u"404"_s << false;
        QTest::newRow("not a picture") << u"text"_s << false;
        // The body is the same valid 32 by 18 picture as in the first row. Only the stated length
        // differs, one byte over remoteMaximumBytes, so the length alone must cause the refusal.
        QTest::newRow("over the byte cap") << u"large"_s << false;
        // A valid PNG 8193 pixels wide and one high: it is refused for its dimensions, not because
        // it can't be decoded.
        QTest::newRow("over the pixel cap") << u"wide"_s << false;
    }

    void fetched()
    {
        QFETCH(QString, reply);
        QFETCH(bool, shown);
        LoopbackServer server;
        // A path used before could find its picture already kept, and the check that the card is
        // still loading would fail.
        const QString path = freshPath();
        if (reply == u"picture")
            server.on("GET", path, LoopbackReply::text(200, pngOf({32, 18}), "image/png"));
        else if (reply == u"404")
            server.on("GET", path, LoopbackReply::text(404, "missing"));
        else if (reply == u"text")
            server.on("GET", path, LoopbackReply::text(200, "not an image"));
        else if (reply == u"large")
            server.on("GET", path,
                      LoopbackReply::text(200, pngOf({32, 18}), "image/png")
                          .contentLength(StorySceneImageButton::remoteMaximumBytes + 1));
        else
            server.on("GET", path, LoopbackReply::text(200, pngOf({8193, 1}), "image/png"));

        StorySceneView::Inputs inputs;
        inputs.scene.sequence = 3;
        inputs.scene.id = u"s-3"_s;
        inputs.scene.narrative = u"The lamp swings."_s;
        inputs.scene.imageURL = server.url(path);
        StorySceneView::Actions actions;
        actions.makeImageLoader = systemLoader();
        StorySceneView card(inputs, actions);
        StorySceneImageButton *image = card.imageButton();
        QVERIFY(image);
        // These two checks must come before the event loop runs. QTRY_VERIFY below then turns the
        // loop until the reply has been handled.
        QVERIFY(image->isLoading());
        QVERIFY(!image->hasPicture());
        QTRY_VERIFY(!image->isLoading());
        QCOMPARE(image->hasPicture(), shown);
        QCOMPARE(image->loadFailed(), !shown);
        QCOMPARE(image->accessibleDescription(),
                 shown ? u"Shows this image full size"_s : u"This illustration could not be loaded"_s);
        // Holds for the failing rows too: a refused or missing picture is not asked for again
        // while the card loads.
        QCOMPARE(server.requestCount(), 1);
    }

    void oneFetchPerLink()
    {
        LoopbackServer server;
        const QString path = freshPath();
        server.on("GET", path, LoopbackReply::text(200, pngOf({16, 9}), "image/png"));
        const QUrl url = server.url(path);
        // Both buttons are made before the event loop can deliver a reply, so the second has to
        // join the fetch under way; there is no kept picture yet to use.
        StorySceneImageButton first(url, std::nullopt, systemLoader());
        StorySceneImageButton second(url, std::nullopt, systemLoader());
        QTRY_VERIFY(first.hasPicture() && second.hasPicture());
        // A card built again shows the kept picture at once.
        StorySceneImageButton again(url, std::nullopt, systemLoader());
        QVERIFY(again.hasPicture());
        QVERIFY(!again.isLoading());
        QCOMPARE(server.requestCount(), 1);
    }

    // A stored picture (a story saved on disk) or bytes are not decoded while the card is made,
    // are kept once decoded, and go to the viewer as bytes (it fetches links only).
    void storedPicturesAreDecodedAside_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a stored file") << u"file"_s << true;
        QTest::newRow("bytes") << u"bytes"_s << true;
        QTest::newRow("bytes that are no picture, then the stored file") << u"broken bytes"_s << true;
        QTest::newRow("a file that is not a picture") << u"text file"_s << false;
        QTest::newRow("a missing file") << u"missing"_s << false;
    }
    void storedPicturesAreDecodedAside()
    {
        QFETCH(QString, source);
        QFETCH(bool, shown);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"scene.png"_s);
        const QByteArray picture = pngOf({32, 18});
        if (source != u"missing") {
            // The QFile closes at the end of this block, which writes its bytes out before the
            // button below reads the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(source == u"text file" ? QByteArray("not a picture") : picture);
        }
        // In the bytes row there is no link, so the file on disk can't help. In the broken bytes
        // row both are given and the file holds the real picture, so success proves the fallback
        // from data to file.
        const std::optional<QUrl> url = source == u"bytes" ? std::nullopt : std::optional(QUrl::fromLocalFile(path));
        const std::optional<QByteArray> data = source == u"bytes"          ? std::optional(picture)
                                               : source == u"broken bytes" ? std::optional(QByteArray("not a picture"))
                                                                           : std::nullopt;
        StorySceneImageButton image(url, data);
        QVERIFY(image.isLoading());
        QVERIFY(!image.hasPicture());
        QTRY_VERIFY(!image.isLoading());
        QCOMPARE(image.hasPicture(), shown);
        QCOMPARE(image.loadFailed(), !shown);
        if (!shown)
            return;
        StorySceneImageButton again(url, data);
        QVERIFY(again.hasPicture());
        if (source == u"broken bytes")
            return; // the viewer is handed the scene's own bytes, as it was before
        StoryScenePresentation scene;
        scene.imageURL = url;
        scene.imageData = data;
        // The presentation is built from the scene alone, without the button. In the file row the
        // scene carries only a link, yet the viewer must receive the file's contents.
        const std::optional<LightboxPresentation> viewed = StorySceneView::lightboxFor(scene);
        QVERIFY(viewed);
        QCOMPARE(viewed->item.image.data, std::optional(picture));
        QCOMPARE(viewed->item.image.mimeType, std::optional(u"image/png"_s));
    }

    void withoutALoaderNothingIsFetched()
    {
        LoopbackServer server;
        StorySceneImageButton image(server.url(freshPath()), std::nullopt);
        // The failure is known as soon as the constructor returns, with no loading state to wait
        // for.
        QVERIFY(image.loadFailed());
        QVERIFY(!image.hasPicture());
        // Gives queued events a chance to run, so a request put off until the event loop would
        // still have an opportunity to show in the count.
        QTest::qWait(0);
        QCOMPARE(server.requestCount(), 0);
    }
};

QTEST_MAIN(tst_StorySceneImage)
#include "tst_StorySceneImage.moc"
