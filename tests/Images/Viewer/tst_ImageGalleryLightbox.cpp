/*
 * Opens the lightbox over a host window with a workspace model behind it, and checks paging,
 * deleting, and how it reacts when the gallery changes. Tests click the pane's buttons or change
 * the model directly, then read the heading, the selected id and the last announcement. Images are
 * told apart by id, since positions shift as others go. The lightbox is held in a QPointer that
 * turns null once it is destroyed, which is how a test sees that it closed.
 */
#include "ImageQueueTestSupport.h"

#include "AccessibilityAnnouncement.h"
#include "ImageFixtures.h"
#include "ImageGalleryLightbox.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

QString headingOf(const ImageGalleryLightbox &lightbox)
{
    return lightbox.detailView()->findChild<QLabel *>(u"image-lightbox-title"_s)->text();
}

QPushButton *paneButton(const ImageGalleryLightbox &lightbox, const QString &name)
{
    return lightbox.detailView()->findChild<QPushButton *>(name);
}

// A workspace holding five images and a host window to open the lightbox over.
struct Gallery {
    // The model comes from the harness, so the harness stands first and is destroyed last.
    WorkspaceHarness harness;
    ImageGenerationViewModel *model = nullptr;
    QList<GeneratedImage> images;
    QWidget host;
    QList<QUuid> reused;

    explicit Gallery(int count = 5)
    {
        model = &harness.make();
        for (int i = 0; i < count; ++i) {
            GeneratedImage image;
            // The step of 40 changes only the blue channel, giving 0, 40, 80, 120 and 160 for five
            // images, so no two have the same pixels.
            image.data = pngImage(4, 3, 0xff000000 + quint32(i) * 40);
            images.append(image);
        }
        model->setGeneratedImages(images);
        host.resize(400, 300);
    }

    // The index counts from 0 in the images list, and the position shown counts from 1. An empty
    // order makes the lightbox page through the gallery's own order.
    QPointer<ImageGalleryLightbox> open(int index, QList<QUuid> order = {})
    {
        ImageGalleryLightbox::Environment environment;
        environment.model = model;
        environment.reuse = [this](const QUuid &id) { reused.append(id); };
        GeneratedImageGalleryItem item{images[index], index + 1, images.size(), std::move(order)};
        return ImageGalleryLightbox::open(host, LightboxPresentation::gridItem(item), environment);
    }

    // The images list isn't updated by deletions, so an index keeps meaning the same image however
    // many have been removed from the model.
    void remove(int index) { model->deleteImages({images[index].id}); }
};

// Clicking Delete must return with the question still open, because the box is fetched and
// answered afterwards. A failed check leaves only this helper, and the calling test carries on.
void confirmDeletion(ImageGalleryLightbox &lightbox, bool confirm)
{
    paneButton(lightbox, u"image-lightbox-delete"_s)->click();
    QMessageBox *box = lightbox.deleteConfirmation();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Delete This Image?"_s);
    for (QAbstractButton *button : box->buttons()) {
        // The button is picked by its role, so its label doesn't matter. After the click the
        // function returns at once, as the box may be on its way out.
        if (box->buttonRole(button) == (confirm ? QMessageBox::DestructiveRole : QMessageBox::RejectRole)) {
            button->click();
            return;
        }
    }
    QFAIL("no such button");
}

} // namespace

class tst_ImageGalleryLightbox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pagingThroughTheOrder()
    {
        Gallery gallery;
        QPointer<ImageGalleryLightbox> lightbox = gallery.open(1);
        QCOMPARE(headingOf(*lightbox), u"Generated image 2 of 5"_s);
        QVERIFY(paneButton(*lightbox, u"image-lightbox-previous"_s)->isEnabled());
        QVERIFY(paneButton(*lightbox, u"image-lightbox-next"_s)->isEnabled());
        paneButton(*lightbox, u"image-lightbox-next"_s)->click();
        QCOMPARE(lightbox->selectedID(), gallery.images[2].id);
        QCOMPARE(AccessibilityAnnouncement::lastText(*lightbox), u"Generated image 3 of 5"_s);
        // From the third of five, two steps reach the last image and the third must change
        // nothing.
        for (int i = 0; i < 3; ++i)
            lightbox->page(+1);
        QCOMPARE(headingOf(*lightbox), u"Generated image 5 of 5"_s);
        QVERIFY(!paneButton(*lightbox, u"image-lightbox-next"_s)->isEnabled());

        // Images made while it is open are not paged to.
        QList<GeneratedImage> more = gallery.images;
        // The lightbox keeps the list it had on opening. The new image follows the fifth in the
        // model, but paging forward still stays on the fifth.
        more.append(GeneratedImage{});
        gallery.model->setGeneratedImages(more);
        lightbox->page(+1);
        QCOMPARE(lightbox->selectedID(), gallery.images[4].id);
        paneButton(*lightbox, u"image-lightbox-reuse"_s)->click();
        QCOMPARE(gallery.reused, QList<QUuid>{gallery.images[4].id});
        lightbox->close();
    }

    // The host's list wins, and ids no longer in the gallery are skipped.
    void orderFromTheHost()
    {
        Gallery gallery;
        // The order runs against the gallery's and has an unknown id in the middle. order() still
        // returns all three ids, while the heading counts only the two images found, so the opened
        // one is "2 of 2".
        const QList<QUuid> order{gallery.images[3].id, QUuid::createUuid(), gallery.images[1].id};
        QPointer<ImageGalleryLightbox> lightbox = gallery.open(1, order);
        QCOMPARE(lightbox->order(), order);
        QCOMPARE(headingOf(*lightbox), u"Generated image 2 of 2"_s);
        QVERIFY(!paneButton(*lightbox, u"image-lightbox-next"_s)->isEnabled());
        lightbox->page(-1);
        QCOMPARE(lightbox->selectedID(), gallery.images[3].id);
        lightbox->close();
    }

    void deleting_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("next"); // -1: the sheet closes
        QTest::addColumn<QString>("heading");
        // The image after the deleted one moves up into its place, so the position stays 3 and the
        // total drops to 4. Deleting the last has nothing after it and falls back to the one
        // before.
        QTest::newRow("third of five shows the fourth") << 5 << 2 << 3 << u"Generated image 3 of 4"_s;
        QTest::newRow("last of five shows the fourth") << 5 << 4 << 3 << u"Generated image 4 of 4"_s;
        QTest::newRow("the only image closes") << 1 << 0 << -1 << QString();
    }

    void deleting()
    {
        QFETCH(int, count);
        QFETCH(int, shown);
        QFETCH(int, next);
        QFETCH(QString, heading);
        Gallery gallery(count);
        QPointer<ImageGalleryLightbox> lightbox = gallery.open(shown);
        // Answering no comes first and must leave both the gallery and the selection as they were,
        // so the second round starts from the same state.
        confirmDeletion(*lightbox, false);
        QCOMPARE(gallery.model->generatedImages().size(), count);
        QCOMPARE(lightbox->selectedID(), gallery.images[shown].id);

        QWidget *host = &gallery.host;
        confirmDeletion(*lightbox, true);
        QCOMPARE(gallery.model->generatedImages().size(), count - 1);
        // While the lightbox exists it must carry an announcement. If it is already gone, the host
        // is asked instead and must have none. The cast gives both branches the same type.
        QCOMPARE(AccessibilityAnnouncement::lastText(lightbox ? static_cast<QWidget &>(*lightbox) : *host).isEmpty(),
                 !lightbox);
        if (next < 0) {
            // The pointer may turn null only after the event loop has run, so this waits. Nothing
            // is left to inspect afterwards.
            QTRY_VERIFY(!lightbox);
            return;
        }
        QCOMPARE(AccessibilityAnnouncement::lastText(*lightbox), u"Image deleted from the gallery"_s);
        QVERIFY(lightbox->isVisible());
        QCOMPARE(lightbox->selectedID(), gallery.images[next].id);
        QCOMPARE(headingOf(*lightbox), heading);
        lightbox->close();
    }

    void changesElsewhere()
    {
        Gallery gallery;
        QPointer<ImageGalleryLightbox> lightbox = gallery.open(2);
        // The opened image was third of five. Losing one ahead of it keeps it selected but makes
        // it second of four.
        gallery.remove(0);
        QVERIFY(lightbox->isVisible());
        QCOMPARE(headingOf(*lightbox), u"Generated image 2 of 4"_s);
        // This removes the image on show. Unlike a deletion from the lightbox's own button, it
        // closes the window instead of moving to a neighbour.
        gallery.remove(2);
        QTRY_VERIFY(!lightbox);

        lightbox = gallery.open(3);
        gallery.model->setGeneratedImages({});
        QTRY_VERIFY(!lightbox);
    }

    void stopFollowsTheWorkspace()
    {
        Gallery gallery;
        QPointer<ImageGalleryLightbox> lightbox = gallery.open(0);
        // The same pointer is used across both changes of state, so the pane has to hide and show
        // this button, not replace it.
        QPushButton *stop = paneButton(*lightbox, u"image-lightbox-stop"_s);
        // isHidden looks at the button's own flag and doesn't depend on its parents being visible.
        QVERIFY(stop->isHidden());
        gallery.model->setIsGenerating(true);
        QVERIFY(!stop->isHidden());
        QCOMPARE(stop->text(), u"Cancel Current Batch"_s);
        QCOMPARE(paneButton(*lightbox, u"image-lightbox-reuse"_s)->toolTip(),
                 u"Loads these settings into Images. Add to Queue runs them after the current render."_s);
        gallery.model->setIsGenerating(false);
        QVERIFY(stop->isHidden());
        lightbox->close();
    }

    // One image alone: shown as it came, whatever the gallery does.
    void singleImage()
    {
        Gallery gallery;
        // No reuse action is given. The model is still needed, because Stop follows its generating
        // state.
        ImageGalleryLightbox::Environment environment;
        environment.model = gallery.model;
        QPointer<ImageGalleryLightbox> lightbox = ImageGalleryLightbox::open(
            gallery.host, LightboxPresentation::singleImage(gallery.images[1], u"Attached image"_s), environment);
        QCOMPARE(headingOf(*lightbox), u"Attached image"_s);
        QCOMPARE(lightbox->windowTitle(), u"Attached image"_s);
        for (const QString &name :
             {u"image-lightbox-previous"_s, u"image-lightbox-delete"_s, u"image-lightbox-reuse"_s})
            QVERIFY2(!paneButton(*lightbox, name)->isVisibleTo(lightbox), qPrintable(name));
        // Emptying the gallery closes a lightbox opened from the grid, but this one isn't tied to
        // the gallery's list and must stay.
        gallery.model->setGeneratedImages({});
        QVERIFY(lightbox);
        // The running batch can be stopped from here too.
        QVERIFY(paneButton(*lightbox, u"image-lightbox-stop"_s)->isHidden());
        gallery.model->setIsGenerating(true);
        QVERIFY(!paneButton(*lightbox, u"image-lightbox-stop"_s)->isHidden());
        lightbox->close();
    }
};

// Windows and message boxes are created here, so a full QApplication is required.
QTEST_MAIN(tst_ImageGalleryLightbox)
#include "tst_ImageGalleryLightbox.moc"
