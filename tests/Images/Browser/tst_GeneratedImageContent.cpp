/*
 * Checks how a generated image gets from bytes or a local file to a drawn thumbnail, and how it is
 * opened and unmasked. The view is built on a thumbnail cache that answers a request at once with
 * a state, decodes in the background and signals when a thumbnail is ready, so the tests wait or
 * poll before they read a result. Some tests drive the whole view through a small fixture; others
 * drive the cache by itself and count decodes, pending requests or cached bytes. Masking goes
 * through a shared record of reveals, which the test changes and the view follows.
 */
#include "GalleryThumbnailCache.h"
#include "GeneratedImageContent.h"
#include "ImageFixtures.h"
#include "PrivateImageReveals.h"
#include "PrivateMaskedImage.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The view is constructed from the other two members, so it must stay declared last: members are
// built in this order and destroyed in reverse, and the view goes while both still exist.
struct Content {
    GalleryThumbnailCache cache;
    PrivateImageReveals reveals;
    GeneratedImageContent view{cache, reveals};

    Content()
    {
        view.resize(120, 120);
        view.show();
    }
};

} // namespace

class tst_GeneratedImageContent : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whatIsDrawn_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<bool>("fileIsImage");
        QTest::addColumn<int>("phase");
        const QByteArray png = pngImage(40, 20);
        const int shown = int(GeneratedImageContent::Phase::shown);
        const int unavailable = int(GeneratedImageContent::Phase::unavailable);
        QTest::newRow("bytes, file missing") << png << false << false << shown;
        QTest::newRow("bytes that do not decode, a file that does")
            << QByteArray("not an image") << true << true << shown;
        // A default QByteArray is null, so in this row and the next image.data stays unset and the
        // file, if there is one, decides the outcome.
        QTest::newRow("empty bytes, a file that does") << QByteArray() << true << true << shown;
        QTest::newRow("nothing") << QByteArray() << false << false << unavailable;
        QTest::newRow("bytes and file that do not decode") << QByteArray("junk") << true << false << unavailable;
    }
    void whatIsDrawn()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, hasFile);
        QFETCH(bool, fileIsImage);
        QFETCH(int, phase);
        // Declared before the fixture, so the folder and its file are removed after the view and
        // cache are gone.
        QTemporaryDir folder;
        GeneratedImage image;
        // Null means no bytes were given at all; the "not an image" and "junk" rows do set data,
        // so those bytes are tried and fail.
        if (!bytes.isNull())
            image.data = bytes;
        if (hasFile) {
            QFile file(folder.filePath(u"image.png"_s));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fileIsImage ? pngImage(30, 30) : QByteArray("text"));
            file.close();
            image.url = QUrl::fromLocalFile(file.fileName());
        }
        Content c;
        c.view.setImage(image);
        // isEmpty() is true for null too, so this branch takes the "nothing" row and no other.
        if (bytes.isEmpty() && !hasFile) {
            // Nothing to load: unavailable at once, never "Loading image…".
            QCOMPARE(c.view.phase(), GeneratedImageContent::Phase::unavailable);
            QCOMPARE(c.view.statusText(), u"Image unavailable"_s);
            return;
        }
        // Even junk must report loading first: that bytes do not decode is known after an attempt,
        // not when setImage returns.
        QCOMPARE(c.view.phase(), GeneratedImageContent::Phase::loading);
        QCOMPARE(c.view.statusText(), u"Loading image\u2026"_s);
        // Keeps the event loop running until the phase matches or the wait times out; a plain
        // compare would still see loading.
        QTRY_COMPARE(int(c.view.phase()), phase);
        if (phase == int(GeneratedImageContent::Phase::unavailable))
            QCOMPARE(c.view.statusText(), u"Image unavailable"_s);
    }

    void decodesAwayFromTheInterfaceThread()
    {
        GalleryThumbnailCache cache;
        GeneratedImage image;
        image.data = pngImage(512, 256);
        // Connected before the request, so a quick decode cannot signal unseen.
        QSignalSpy ready(&cache, &GalleryThumbnailCache::thumbnailReady);
        QCOMPARE(cache.request(image, QSize(100, 100)).state, GalleryThumbnailCache::State::loading);
        QVERIFY(ready.wait(::tessary::test::tryPatience));
        // The same image and box again, now answered from the cache. The 512 by 256 source is
        // limited by its width: 100 / 512 of 256 gives the height of 50 expected below.
        const GalleryThumbnailCache::Lookup found = cache.request(image, QSize(100, 100));
        QCOMPARE(found.state, GalleryThumbnailCache::State::ready);
        // Fitted to the box it is shown in, aspect kept, in a format the screen takes as a copy:
        // the interface thread neither scales nor converts it.
        QCOMPARE(found.image.size(), QSize(100, 50));
        QVERIFY(found.image.format() == QImage::Format_RGB32
                || found.image.format() == QImage::Format_ARGB32_Premultiplied);
        // Two requests, one decode: the second was a hit.
        QCOMPARE(cache.decodeCount(), 1);
        // Never enlarged.
        QCOMPARE(GalleryThumbnailCache::decode(pngImage(40, 20), QSize(400, 400)).size(), QSize(40, 20));
    }

    // A view asks for one box at a time: the decode for the box it asked for before is dropped.
    void aNewBoxSupersedesTheQueuedOne()
    {
        GalleryThumbnailCache cache;
        // With a single worker the large blocker holds up the queue, so the requests after it pile
        // up and can replace each other.
        cache.setMaximumThreads(1);
        GeneratedImage blocker;
        blocker.data = pngImage(1024, 1024);
        GeneratedImage image;
        image.data = pngImage(256, 256);
        cache.request(blocker, QSize(64, 64));
        // Nine boxes, 64, 80 and so on up to 192, all for the same image id.
        for (int side = 64; side <= 192; side += 16)
            cache.request(image, QSize(side, side));
        // The blocker and one entry for the image, not ten entries.
        QCOMPARE(cache.pendingCount(), 2);
        // Polls by asking for the last box again; a repeat of the same box must not discard the
        // work already queued for it.
        QTRY_COMPARE_WITH_TIMEOUT(cache.request(image, QSize(192, 192)).state, GalleryThumbnailCache::State::ready,
                                  ::tessary::test::tryPatience);
        QCOMPARE(cache.request(image, QSize(192, 192)).image.size(), QSize(192, 192));
        // The count is read once the pool is idle, or a decode still running would be missed.
        QVERIFY(cache.waitForIdle(10000));
        // The blocker, perhaps the first box of the image (already past its check), the last.
        QVERIFY2(cache.decodeCount() <= 3, qPrintable(QString::number(cache.decodeCount())));
    }

    void droppedRequestsAreNotDecoded()
    {
        GalleryThumbnailCache cache;
        cache.setMaximumThreads(1);
        QList<GeneratedImage> images;
        // All forty images share these bytes, so what tells them apart for the cache is their id,
        // which keepOnly also goes by.
        const QByteArray bytes = pngImage(256, 256);
        for (int i = 0; i < 40; ++i) {
            GeneratedImage image;
            image.data = bytes;
            images.append(image);
            cache.request(image, QSize(64, 64));
        }
        cache.keepOnly({images.last().id});
        // How far the pool got before the drop depends on the machine's speed; after it, at
        // most the one that was past its check and the one kept are decoded.
        const int decodedBeforeDrop = cache.decodeCount();
        QSignalSpy ready(&cache, &GalleryThumbnailCache::thumbnailReady);
        // The kept request must still complete: dropping the others may not take it along.
        QTRY_VERIFY(cache.request(images.last(), QSize(64, 64)).state == GalleryThumbnailCache::State::ready);
        QVERIFY(cache.waitForIdle(10000));
        QVERIFY2(cache.decodeCount() <= decodedBeforeDrop + 2,
                 qPrintable(QString::number(decodedBeforeDrop) + u" then "_s + QString::number(cache.decodeCount())));
        QCOMPARE(cache.pendingCount(), 0);
    }

    void keepsWithinItsBudget()
    {
        // The budget is 204,800 bytes. At four bytes a pixel one 256 by 256 thumbnail takes
        // 262,144, so a single full-size entry is already over it.
        GalleryThumbnailCache cache(200 * 1024);
        const QByteArray bytes = pngImage(256, 256);
        for (int i = 0; i < 10; ++i) {
            GeneratedImage image;
            image.data = bytes;
            // A new spy for each image, made before its request, so each wait ends on that image's
            // own signal and the images are finished one after another.
            QSignalSpy ready(&cache, &GalleryThumbnailCache::thumbnailReady);
            cache.request(image, QSize(256, 256));
            QVERIFY(ready.wait(::tessary::test::tryPatience));
        }
        QVERIFY(cache.cachedBytes() <= 200 * 1024);
    }

    // Tests both sides of the limit: 4097 squared is 16,785,409 pixels and gives a null image,
    // while 4096 squared, 16,777,216, is still decoded.
    void refusesOversizedSources()
    {
        // A header claiming more pixels than allowed is refused before any pixel is decoded.
        QCOMPARE(GalleryThumbnailCache::decode(pngImage(4097, 4097), QSize(256, 256)), QImage());
        QVERIFY(!GalleryThumbnailCache::decode(pngImage(4096, 4096), QSize(256, 256)).isNull());
    }

    void openableOrPlain()
    {
        Content c;
        GeneratedImage image;
        image.data = pngImage(10, 10);
        c.view.setImage(image);
        int opens = 0;
        c.view.setOnOpen([&opens] { ++opens; });
        c.view.setAccessibilityLabel(u"Image 1 of 1, view full size"_s);
        QCOMPARE(c.view.toolTip(), u"View this image full size"_s);
        QTest::mouseClick(&c.view, Qt::LeftButton);
        QCOMPARE(opens, 1);
        // The same interface object is read again after the label and the callback change, so it
        // has to report the view's current state, not a copy from when it was made.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&c.view);
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(accessible->text(QAccessible::Name), u"Image 1 of 1, view full size"_s);
        // Pressing through assistive technology must reach the same callback as the mouse click,
        // hence the second open.
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(opens, 2);
        // Without a label it is hidden from assistive technology, openable or not.
        c.view.setAccessibilityLabel(std::nullopt);
        QVERIFY(accessible->state().invisible);
        // An empty function makes the view plain again: the click below leaves the count at 2 and
        // the role turns from button to graphic.
        c.view.setOnOpen({});
        QTest::mouseClick(&c.view, Qt::LeftButton);
        QCOMPARE(opens, 2);
        QCOMPARE(accessible->role(), QAccessible::Graphic);
    }

    // revealBy picks which part of the identity is filled in: 0 the id, 1 the digest, 2 the url, 3
    // an unrelated id. Any one of the first three is enough to reveal.
    void maskIdentity_data()
    {
        QTest::addColumn<int>("revealBy");
        QTest::addColumn<bool>("revealed");
        QTest::newRow("id") << 0 << true;
        QTest::newRow("digest of its bytes") << 1 << true;
        QTest::newRow("url") << 2 << true;
        QTest::newRow("another image") << 3 << false;
    }
    void maskIdentity()
    {
        QFETCH(int, revealBy);
        QFETCH(bool, revealed);
        Content c;
        GeneratedImage image;
        image.data = pngImage(12, 12);
        // The picture is drawn from the bytes; the url is here as one more way to recognise the
        // image.
        image.url = QUrl::fromLocalFile(u"/nowhere/image.png"_s);
        c.view.setImage(image);
        c.view.setMasked(true);
        QTRY_COMPARE(c.view.phase(), GeneratedImageContent::Phase::shown);
        // A masked image starts out concealed, even once it has loaded. Without this check a mask
        // that never closed would pass the first three rows.
        QVERIFY(c.view.maskedImage()->isConcealed());
        PrivateImageIdentity identity;
        if (revealBy == 0)
            identity.ids.insert(image.id);
        else if (revealBy == 1)
            identity.digests.insert(PrivateImageIdentity::digest(*image.data));
        else if (revealBy == 2)
            identity.urls.insert(image.url->toString(QUrl::FullyEncoded));
        else
            identity.ids.insert(QUuid::createUuid());
        // The view is not told directly. It must follow the shared record before reveal returns,
        // as the next line compares without waiting.
        c.reveals.reveal(identity);
        QCOMPARE(!c.view.maskedImage()->isConcealed(), revealed);
    }
};

// The class is declared in a .cpp file, so its moc output is included below; without it the
// Q_OBJECT members have no definitions.
QTEST_MAIN(tst_GeneratedImageContent)
#include "tst_GeneratedImageContent.moc"
