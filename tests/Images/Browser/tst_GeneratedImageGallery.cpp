/*
 * Checks the grid of generated images as a user meets it: cards with their labels and buttons,
 * selection, thumbnail size, keyboard and screen reader names. A fixture builds the grid over
 * temporary settings and hands it callbacks that record what was asked for, so a test clicks or
 * types and then reads the recorded lists. The grid does not change the image list itself: a
 * removal shows once the test shortens the list and sets it again. The chosen size and the text
 * scale pass through the same settings object.
 */
#include "AccessibilityAnnouncement.h"
#include "AppTextSizeModifier.h"
#include "TextScale.h"
#include "GalleryBrowserModel.h"
#include "GalleryCard.h"
#include "GallerySelectionControls.h"
#include "GalleryTileView.h"
#include "GeneratedImageContent.h"
#include "GeneratedImageGallery.h"
#include "ImageFixtures.h"
#include "PrivateImageReveals.h"
#include "ThumbnailSizeSlider.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The grid is declared last so that it is destroyed first: it uses defaults and reveals, and its
// callbacks write to the lists above it. Those callbacks capture this, so a Grid must stay where
// it was built.
struct Grid {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    PrivateImageReveals reveals;
    QList<GeneratedImage> images;
    QHash<QUuid, std::int64_t> seeds;
    QList<GeneratedImageGalleryItem> opened;
    QList<QUuid> removed;
    QList<GeneratedImage> videos;
    std::unique_ptr<GeneratedImageGallery> grid;

    explicit Grid(int count, bool makesVideos = false)
    {
        for (int i = 0; i < count; ++i) {
            GeneratedImage image;
            image.data = pngImage(8, 8);
            images.append(image);
        }
        GeneratedImageGallery::Actions actions;
        actions.seed = [this](const QUuid &id) {
            // Asks contains first because value() gives 0 for a missing key, which would look like
            // a real seed of 0.
            return seeds.contains(id) ? std::optional(seeds.value(id)) : std::nullopt;
        };
        actions.view = [this](const GeneratedImageGalleryItem &item) { opened.append(item); };
        actions.reuse = [](const QUuid &) {};
        // Records the id and leaves images alone; the test plays the owner and passes the shorter
        // list back.
        actions.remove = [this](const QUuid &id) { removed.append(id); };
        actions.removeSelected = [](const QSet<QUuid> &) {};
        // Left unset, this action also leaves the make-video button off the cards, which tiles()
        // checks.
        if (makesVideos)
            actions.makeVideoDraft = [this](const GeneratedImage &image) { videos.append(image); };
        grid = std::make_unique<GeneratedImageGallery>(defaults.get(), 190, reveals, std::move(actions));
        grid->resize(900, 700);
        grid->setImages(images);
        grid->show();
    }

    // Counts from 0, unlike the labels and positions, which start at 1. The result is null if
    // there is no tile there or it is not a GalleryCard.
    GalleryCard *card(int index) const { return qobject_cast<GalleryCard *>(grid->gridView()->tileAt(index)); }
};

} // namespace

class tst_GeneratedImageGallery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tiles()
    {
        Grid g(3);
        g.seeds.insert(g.images[0].id, 0);
        // The constructor has already set these images, before the seed existed; setting them
        // again lets the cards pick it up.
        g.grid->setImages(g.images);
        QCOMPARE(g.grid->thumbnailPoints(), 190.0);
        GalleryCard *first = g.card(0);
        QVERIFY(first);
        QCOMPARE(first->selectBox()->accessibleName(), u"Select Generated image 1 of 3"_s);
        QCOMPARE(first->content()->accessibilityLabel(), u"Generated image 1 of 3, view full size"_s);
        // A seed of 0 is a seed; none is no line.
        QVERIFY(first->seedLabel()->isVisibleTo(first));
        QCOMPARE(first->seedLabel()->text(), u"Seed 0"_s);
        QVERIFY(!g.card(1)->seedLabel()->isVisibleTo(g.card(1)));
        QVERIFY(!first->button(u"make-video"_s));
        first->button(u"view"_s)->click();
        QCOMPARE(g.opened.size(), 1);
        // The opened item carries its place, counted from 1, and the ids of the whole gallery, so
        // a viewer can step to the neighbours.
        QCOMPARE(g.opened[0].position, 1);
        QCOMPARE(g.opened[0].galleryIDs.size(), 3);
    }

    // At any text size and in a narrow column the selection bar's buttons stay whole and apart
    // (wrapping onto more lines), and the count keeps a line of its own when it must.
    void theSelectionBarWrapsInsteadOfOverlapping_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::newRow("100 %, wide") << 1.0 << 900;
        QTest::newRow("200 %, a studio column") << 2.0 << 380;
        QTest::newRow("200 %, narrower still") << 2.0 << 260;
    }
    void theSelectionBarWrapsInsteadOfOverlapping()
    {
        QFETCH(double, scale);
        QFETCH(int, width);
        Grid g(3);
        QWidget window;
        new AppTextSizeModifier(window, *g.defaults);
        auto *column = new QVBoxLayout(&window);
        // The window now counts the grid among its children and would delete it, while the
        // fixture's unique_ptr owns it too. The guard below is declared after the window, so it
        // runs first and prevents a double delete.
        g.grid->setParent(&window);
        // The grid is the fixture's: it leaves the window before the window goes.
        const auto giveBack = qScopeGuard([&g] { g.grid->setParent(nullptr); });
        column->addWidget(g.grid.get());
        // As a column beside others, it cannot widen to what its content would like.
        window.setFixedSize(width, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Written once the window is on screen, so what is tested is a live change of scale on a
        // finished layout.
        g.defaults->setDouble(textscale::defaultsKey(), scale);
        // With one of three images selected, both selecting all and deselecting make sense, so
        // both buttons can be measured.
        g.grid->setSelection({{g.images[0].id}});
        GallerySelectionControls *bar = g.grid->selectionControls();
        QPushButton *all = bar->selectAllButton();
        QPushButton *none = bar->deselectAllButton();
        QLabel *count = bar->countLabel();
        QTRY_VERIFY(none->isVisible());
        // A button narrower than its size hint would cut its text. Layout settles through events,
        // hence the retry; the geometry checks after it rely on that.
        QTRY_VERIFY(all->width() >= all->sizeHint().width() && none->width() >= none->sizeHint().width());
        // Maps each widget's rectangle into the bar's coordinates, so they compare correctly even
        // if the widgets have different parents.
        const auto inBar = [bar](const QWidget *w) { return QRect(w->mapTo(bar, QPoint()), w->size()); };
        QVERIFY(!inBar(all).intersects(inBar(none)));
        QVERIFY(!inBar(count).intersects(inBar(all)) && !inBar(count).intersects(inBar(none)));
        // At least one full line of text high, so the count has not been squeezed flat to make
        // room.
        QVERIFY(count->height() >= count->fontMetrics().height());
        QVERIFY(bar->rect().contains(inBar(none)) && bar->rect().contains(inBar(count)));
    }

    void makeVideoWhenOffered()
    {
        Grid g(2, true);
        QToolButton *video = g.card(1)->button(u"make-video"_s);
        QVERIFY(video);
        QCOMPARE(video->accessibleName(), u"Make video from Generated image 2 of 2"_s);
        QCOMPARE(video->toolTip(), u"Use this image as the starting image in Video"_s);
        video->click();
        QCOMPARE(g.videos.size(), 1);
        // Index 1 is the image labelled 2 of 2: the callback must get the image of the clicked
        // card, not the first or the selected one.
        QCOMPARE(g.videos[0].id, g.images[1].id);
    }

    void selectionFollowsTheImages()
    {
        Grid g(3);
        g.card(0)->selectBox()->click();
        g.card(1)->selectBox()->click();
        QCOMPARE(g.grid->selection().ids.size(), 2);
        // Ticking the second box adds to the selection and does not replace it.
        QCOMPARE(g.grid->selectionControls()->countLabel()->text(), u"2 selected"_s);
        // The trash button removes one; only the other stays selected.
        g.card(0)->button(u"remove"_s)->click();
        QCOMPARE(g.removed, QList<QUuid>{g.images[0].id});
        g.images.removeFirst();
        // The former second image is now images[0]. Its id is still in the list and stays
        // selected, while the removed id drops out.
        g.grid->setImages(g.images);
        QCOMPARE(g.grid->selection().ids, QSet<QUuid>{g.images[0].id});
        // Another list altogether: nothing selected.
        Grid other(2);
        g.grid->setImages(other.images);
        QVERIFY(g.grid->selection().ids.isEmpty());
    }

    void sizeSlider()
    {
        Grid g(6);
        // Starts from 190 points in a grid 900 wide, so the single column further down is a real
        // change.
        QVERIFY(g.grid->gridView()->columnCount() > 1);
        QCOMPARE(g.grid->sizeSlider()->accessibleName(), u"Thumbnail size"_s);
        // Read by its size name: the bridge would pass the points on as a bare number.
        QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(g.grid->sizeSlider());
        QCOMPARE(reading->text(QAccessible::Name),
                 u"Thumbnail size, "_s + thumbnailSizeLabel(g.grid->sizeSlider()->points()));
        // No value interface at all, so a reader has the name to go by.
        QVERIFY(!reading->valueInterface());
        // One change must reach four places: the spoken name, the stored setting, the visible size
        // name and the column count.
        g.grid->sizeSlider()->setValue(960);
        QCOMPARE(reading->text(QAccessible::Name), u"Thumbnail size, 1 per row"_s);
        QCOMPARE(g.defaults->doubleForKey(u"generationThumbnailPoints"_s), 960.0);
        QCOMPARE(g.grid->sizeName()->text(), u"1 per row"_s);
        QCOMPARE(g.grid->gridView()->columnCount(), 1);
        // The browser's own size is another key.
        QVERIFY(!g.defaults->contains(u"galleryThumbnailPoints"_s));
        // A step taken with the keys is said, as a reader hears no new name of the control it is on.
        QVERIFY(QTest::qWaitForWindowActive(g.grid.get()));
        g.grid->sizeSlider()->setFocus(Qt::TabFocusReason);
        // Home moves a slider to its minimum, here the size named "Small". The key press needs an
        // active window and focus, which is why both come first.
        QTest::keyClick(g.grid->sizeSlider(), Qt::Key_Home);
        QCOMPARE(AccessibilityAnnouncement::lastText(*g.grid->sizeSlider()), u"Small"_s);
        QCOMPARE(reading->text(QAccessible::Name), u"Thumbnail size, Small"_s);
    }

    void keys()
    {
        Grid g(4);
        GalleryTileView *view = g.grid->gridView();
        QCOMPARE(g.grid->firstFocusTarget(), view);
        view->setFocus();
        // One step right and Enter opens position 2, so the keyboard starts from the first tile.
        QTest::keyClick(view, Qt::Key_Right);
        QTest::keyClick(view, Qt::Key_Enter);
        QCOMPARE(g.opened.size(), 1);
        QCOMPARE(g.opened[0].position, 2);
        QTest::keyClick(view, Qt::Key_Delete);
        // The confirmation can be read as soon as keyClick returns, so it must not block in an
        // event loop of its own.
        QMessageBox *box = g.grid->selectionControls()->deleteConfirmation();
        QVERIFY(box);
        // No box was ticked in this test: the one image counted comes from the keys alone.
        QCOMPARE(box->text(), u"Delete 1 Selected Images?"_s);
    }
};

// Creates the application object that widgets need, then runs the private slots in the order they
// are declared.
QTEST_MAIN(tst_GeneratedImageGallery)
#include "tst_GeneratedImageGallery.moc"
