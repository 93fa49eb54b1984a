/*
 * Checks the zoom arithmetic, the preferred window size and the helpers that list and find gallery
 * images, all as plain values without a window. Most cases are table rows giving a starting value,
 * an input and the exact result. Sizes are passed in on each call, so the tables can include
 * measurements that are missing, negative or not finite.
 */
#include "ImageGalleryLightbox.h"
#include "ImageLightboxZoom.h"

#include <QtTest>

#include <limits>

// The test tables store their cells as QVariant, which needs this type to be known to Qt. The
// macro has to stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(tessary::ImageLightboxZoom)

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Writes the fields directly and so bypasses the limits. A row can therefore start from any scale
// and offset.
ImageLightboxZoom zoomAt(double scale, QSizeF offset = {0, 0})
{
    ImageLightboxZoom zoom;
    zoom.scale = scale;
    zoom.offset = offset;
    return zoom;
}

// The mime type is used only as a label holding the index. Ids are left to the default and differ
// from image to image.
QList<GeneratedImage> numberedImages(int count)
{
    QList<GeneratedImage> images(count);
    for (int i = 0; i < count; ++i)
        images[i].mimeType = QString::number(i);
    return images;
}

} // namespace

class tst_ImageLightboxZoom : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clampOffset_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSizeF>("proposed");
        QTest::addColumn<QSizeF>("fitted");
        QTest::addColumn<QSizeF>("viewport");
        QTest::addColumn<QSizeF>("expected");
        const QSizeF fitted(800, 600);
        const QSizeF canvas(1000, 700);
        // The limits are (800 x 2 - 1000) / 2 = 300 across and (600 x 2 - 700) / 2 = 250 down, and
        // they hold in both directions.
        QTest::newRow("scale 2 keeps the edges at the canvas")
            << 2.0 << QSizeF(500, -400) << fitted << canvas << QSizeF(300, -250);
        QTest::newRow("within the limits") << 2.0 << QSizeF(-120, 80) << fitted << canvas << QSizeF(-120, 80);
        // 800 - 1000 and 600 - 700 are negative, so the limit is 0 and the image stays centred.
        QTest::newRow("a fitting image cannot move") << 1.0 << QSizeF(50, -50) << fitted << canvas << QSizeF(0, 0);
        QTest::newRow("offset not finite") << 2.0 << QSizeF(notANumber, infinity) << fitted << canvas << QSizeF(0, 0);
        QTest::newRow("fitted not finite counts as 0")
            << 2.0 << QSizeF(100, 100) << QSizeF(infinity, notANumber) << canvas << QSizeF(0, 0);
        // With the viewport taken as 0 the limit is half the scaled image: 1600 / 2 = 800 and 1200
        // / 2 = 600.
        QTest::newRow("negative viewport counts as 0")
            << 2.0 << QSizeF(900, -900) << fitted << QSizeF(-1, -5) << QSizeF(800, -600);
        QTest::newRow("nothing measured yet") << 4.0 << QSizeF(10, 10) << QSizeF(0, 0) << QSizeF(0, 0) << QSizeF(0, 0);
    }

    void clampOffset()
    {
        QFETCH(double, scale);
        QFETCH(QSizeF, proposed);
        QFETCH(QSizeF, fitted);
        QFETCH(QSizeF, viewport);
        QFETCH(QSizeF, expected);
        ImageLightboxZoom zoom = zoomAt(scale);
        zoom.clampOffset(proposed, fitted, viewport);
        QCOMPARE(zoom.offset, expected);
        // Clamping may touch only the offset.
        QCOMPARE(zoom.scale, scale);
    }

    void setScale_data()
    {
        QTest::addColumn<ImageLightboxZoom>("start");
        QTest::addColumn<double>("target");
        QTest::addColumn<QSizeF>("fitted");
        QTest::addColumn<ImageLightboxZoom>("expected");
        // So large that the limits never interfere, which leaves the plain scaling of the offset
        // to be seen.
        const QSizeF huge(100000, 100000);
        const QSizeF fitted(800, 600);
        // The offset grows by the ratio of the scales, 3 / 2, so the same part of the image stays
        // in the middle: 100 becomes 150 and 40 becomes 60.
        QTest::newRow("offset follows the scale") << zoomAt(2, {100, 40}) << 3.0 << huge << zoomAt(3, {150, 60});
        // 300 x 1.5 = 450 lies within the new limit of (2400 - 1000) / 2 = 700, and 375 lies
        // within (1800 - 700) / 2 = 550.
        QTest::newRow("proposed offset within the new limits")
            << zoomAt(2, {300, -250}) << 3.0 << fitted << zoomAt(3, {450, -375});
        QTest::newRow("back to fitted centres") << zoomAt(3, {450, -375}) << 1.0 << fitted << zoomAt(1);
        QTest::newRow("below 1") << zoomAt(2) << 0.5 << fitted << zoomAt(1);
        QTest::newRow("above 8") << zoomAt(2) << 20.0 << fitted << zoomAt(8);
        // A target that isn't a number counts as 1. The offset still follows the ratio 1 / 4, so
        // 10 becomes 2.5, and the huge image lets it stand.
        QTest::newRow("not finite") << zoomAt(4, {10, 10}) << notANumber << huge << zoomAt(1, {2.5, 2.5});
    }

    void setScale()
    {
        QFETCH(ImageLightboxZoom, start);
        QFETCH(double, target);
        QFETCH(QSizeF, fitted);
        QFETCH(ImageLightboxZoom, expected);
        ImageLightboxZoom zoom = start;
        zoom.setScale(target, fitted, QSizeF(1000, 700));
        QCOMPARE(zoom, expected);
    }

    void buttonSteps_data()
    {
        QTest::addColumn<bool>("zoomIn");
        QTest::addColumn<QList<int>>("percents");
        // Each step is a factor of 1.5 on the exact scale, and only the percentage is rounded:
        // 3.375 shows as 338, and the next is 5.0625, shown as 506. The last value appears twice
        // to show that a further step at the limit does nothing.
        QTest::newRow("in from 100 %") << true << QList<int>{150, 225, 338, 506, 759, 800, 800};
        QTest::newRow("out from 800 %") << false << QList<int>{533, 356, 237, 158, 105, 100, 100};
    }

    void buttonSteps()
    {
        QFETCH(bool, zoomIn);
        QFETCH(QList<int>, percents);
        ImageLightboxZoom zoom = zoomAt(zoomIn ? 1 : 8);
        QList<int> shown;
        for (qsizetype i = 0; i < percents.size(); ++i) {
            if (zoomIn)
                zoom.zoomIn({800, 600}, {1000, 700});
            else
                zoom.zoomOut({800, 600}, {1000, 700});
            shown.append(zoom.percent());
        }
        QCOMPARE(shown, percents);
        QCOMPARE(zoom.isAtMaximum(), zoomIn);
        QCOMPARE(zoom.isFitted(), !zoomIn);
    }

    // Toggling goes to 200 % only from the fitted size. From any other scale, here 1.5 with an
    // offset, it returns to the default zoom with no offset.
    void doubleClick()
    {
        ImageLightboxZoom zoom;
        zoom.toggle({800, 600}, {1000, 700});
        QCOMPARE(zoom.percent(), 200);
        zoom = zoomAt(1.5, {40, 30});
        zoom.toggle({800, 600}, {1000, 700});
        QCOMPARE(zoom, ImageLightboxZoom());
    }

    void preferredSize_data()
    {
        QTest::addColumn<std::optional<QSizeF>>("visible");
        QTest::addColumn<QSizeF>("expected");
        QTest::newRow("no screen") << std::optional<QSizeF>() << QSizeF(1200, 810);
        // The size is 90 % of the visible area, capped at 1200 x 900. At 1440 x 900 only the width
        // is capped, since 1296 becomes 1200 while 810 stays. At 2560 x 1440 both are.
        QTest::newRow("1000 x 700") << std::optional(QSizeF(1000, 700)) << QSizeF(900, 630);
        QTest::newRow("1280 x 800") << std::optional(QSizeF(1280, 800)) << QSizeF(1152, 720);
        QTest::newRow("1440 x 900") << std::optional(QSizeF(1440, 900)) << QSizeF(1200, 810);
        QTest::newRow("2560 x 1440") << std::optional(QSizeF(2560, 1440)) << QSizeF(1200, 900);
    }

    void preferredSize()
    {
        QFETCH(std::optional<QSizeF>, visible);
        QFETCH(QSizeF, expected);
        QCOMPARE(preferredLightboxSize(visible), expected);
    }

    void pagingList()
    {
        QList<GeneratedImage> images = numberedImages(4);
        // A copy keeps the id, so the list now holds that id twice with different labels.
        GeneratedImage twin = images[1];
        twin.mimeType = u"later twin"_s;
        images.append(twin);
        const QUuid gone = QUuid::createUuid();
        // The result follows the order of the ids asked for and drops the unknown one. Positions
        // and the total are counted after that, so images[1] is 2 of 3, not 3 of 4.
        const auto items = galleryImagesByID(images, {images[3].id, gone, images[1].id, images[0].id});
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].image.id, images[3].id);
        QCOMPARE(items[1].image.mimeType, images[1].mimeType); // the first of a twice-held id
        QCOMPARE(items[1].spokenName(), u"Generated image 2 of 3"_s);
        QCOMPARE(items[2].position, 3);
        QVERIFY(galleryImagesByID(images, {}).isEmpty());
    }

    void neighbours_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("at");       // -1: an id not among the items
        QTest::addColumn<int>("expected"); // -1: none
        // After a deletion the next image is preferred, then the one before. An unknown id gives
        // none even though there are items.
        QTest::newRow("middle: the next") << 5 << 2 << 3;
        QTest::newRow("last: the one before") << 5 << 4 << 3;
        QTest::newRow("only item") << 1 << 0 << -1;
        QTest::newRow("not there") << 3 << -1 << -1;
    }

    void neighbours()
    {
        QFETCH(int, count);
        QFETCH(int, at);
        QFETCH(int, expected);
        const auto items = GeneratedImageGalleryItem::items(numberedImages(count));
        const QUuid id = at < 0 ? QUuid::createUuid() : items[at].image.id;
        const std::optional<QUuid> neighbour = neighbourID(id, items);
        // The expected index is used only when it isn't negative, so -1 never reaches the list.
        QCOMPARE(neighbour, expected < 0 ? std::nullopt : std::optional(items[expected].image.id));
    }
};

// No widget is created, so an application object without a GUI is enough and the test needs no
// display.
QTEST_GUILESS_MAIN(tst_ImageLightboxZoom)
#include "tst_ImageLightboxZoom.moc"
