#include "ImageQueueTestSupport.h"

#include "GalleryBrowserPane.h"
#include "GalleryDestinationView.h"
#include "ImageBatchButtons.h"
#include "ImageFixtures.h"
#include "ImageGalleryWorkspace.h"
#include "PrivateImageReveals.h"

#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The Gallery's workspace over a workspace model with in-memory stores.
struct Gallery {
    WorkspaceHarness harness;
    ImageGenerationViewModel *model = nullptr;
    PrivateImageReveals reveals;
    int reuses = 0;
    std::unique_ptr<ImageGalleryWorkspace> view;

    explicit Gallery(std::shared_ptr<ImageGalleryStoring> store = nullptr)
    {
        if (store)
            harness.configuration.galleryStore = std::move(store);
        harness.useProviders({});
        model = &harness.make();
        ImageGalleryWorkspace::Environment env;
        env.defaults = harness.defaults.get();
        env.onReuse = [this] { ++reuses; };
        env.exportEnvironment = {};
        view = std::make_unique<ImageGalleryWorkspace>(*model, reveals, env);
        view->resize(900, 700);
        view->show();
    }

    QList<GeneratedImage> addImages(int count, bool withRecipe = true)
    {
        QList<GeneratedImage> images;
        for (int i = 0; i < count; ++i) {
            GeneratedImage image;
            image.data = pngImage(8, 8, 0xff000000 + i);
            image.mimeType = u"image/png"_s;
            images.append(image);
        }
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::local(u"bridge-model"_s);
        recipe.prompt = u"a harbour"_s;
        recipe.size = u"512x512"_s;
        if (withRecipe)
            model->addResultsToGallery(images, recipe);
        else
            model->setGeneratedImages(images + model->generatedImages());
        return images;
    }
};

QAbstractButton *buttonWithRole(QMessageBox *box, QMessageBox::ButtonRole role)
{
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == role)
            return button;
    }
    return nullptr;
}

} // namespace

class tst_ImageGalleryWorkspace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyStates()
    {
        Gallery g;
        QVERIFY(g.view->emptyState()->isVisible());
        QVERIFY(!g.view->clearButton()->isVisible());
        QVERIFY(!g.view->statusRow()->isVisible());
        QCOMPARE(
            g.view->emptyDescriptionLabel()->text(),
            u"Images you generate are kept here. A batch adds each image as it finishes, and you can queue another render while one is running."_s);
        g.model->setIsGenerating(true);
        QVERIFY(g.view->statusRow()->isVisible());
        QCOMPARE(g.view->emptyDescriptionLabel()->text(),
                 u"A render is in progress. Each finished image shows up here as soon as it is ready."_s);
        g.model->setBatchProgress(ImageBatchProgress{2, 4});
        QCOMPARE(g.view->statusLabel()->text(), u"Rendering image 2 of 4. 0 batches waiting."_s);
        auto *cancel = g.view->findChild<ImageGenerationCancelButton *>();
        QVERIFY(cancel && cancel->isVisible() && cancel->isEnabled());
        QCOMPARE(cancel->text(), u"Cancel Current Batch"_s);
    }

    void imagesFollowTheWorkspace()
    {
        Gallery g;
        const QList<GeneratedImage> images = g.addImages(3);
        QVERIFY(g.view->browser()->isVisible());
        QVERIFY(g.view->clearButton()->isVisible());
        QCOMPARE(g.view->browser()->countText(), u"3 images"_s);
        QCOMPARE(g.view->browser()->catalog().first().modelKey, u"local:bridge-model"_s);
        g.model->deleteImages({images[0].id});
        QCOMPARE(g.view->browser()->countText(), u"2 images"_s);
    }

    // While the history is read it says so, never "No images yet", and offers no Clear.
    void aHistoryOnItsWayReadsAsLoading()
    {
        auto store = std::make_shared<GatedGalleryStore>();
        GeneratedImage stored;
        stored.data = pngImage(8, 8);
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::local(u"bridge-model"_s);
        store->entries = {ImageGalleryEntry{stored, recipe}};
        Gallery g(store);
        g.model->restoreHistory();
        QVERIFY(g.view->emptyState()->isVisible());
        QCOMPARE(g.view->emptyTitleLabel()->text(), u"Loading images\u2026"_s);
        QVERIFY(!g.view->emptyDescriptionLabel()->isVisible());
        QVERIFY(!g.view->clearButton()->isVisible());
        store->gate.release();
        QVERIFY(settleHistory(*g.model));
        QVERIFY(g.view->browser()->isVisible());
        QCOMPARE(g.view->browser()->countText(), u"1 image"_s);
        QVERIFY(g.view->clearButton()->isVisible());
    }

    void clearAsksAndSavesTheHistory_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel") << false;
        QTest::newRow("clear all") << true;
    }
    void clearAsksAndSavesTheHistory()
    {
        QFETCH(bool, confirm);
        Gallery g;
        g.addImages(2);
        QVERIFY(settleHistory(*g.model));
        QCOMPARE(g.harness.gallery->entries.size(), 2);
        g.view->clearButton()->click();
        QMessageBox *box = g.view->clearConfirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), u"Clear Generated Images?"_s);
        QCOMPARE(
            box->informativeText(),
            u"All generated images in this workspace will be cleared. This does not delete copies you saved elsewhere."_s);
        buttonWithRole(box, confirm ? QMessageBox::DestructiveRole : QMessageBox::RejectRole)->click();
        if (confirm) {
            QVERIFY(g.model->generatedImages().isEmpty());
            // Written too: the next launch does not bring them back.
            QVERIFY(settleHistory(*g.model));
            QVERIFY(g.harness.gallery->entries.isEmpty());
            QVERIFY(g.view->emptyState()->isVisible());
            QVERIFY(!g.view->clearButton()->isVisible());
        } else {
            QCOMPARE(g.model->generatedImages().size(), 2);
            QCOMPARE(g.harness.gallery->entries.size(), 2);
        }
    }

    void openReuseAndRemove()
    {
        Gallery g;
        const QList<GeneratedImage> images = g.addImages(3);
        QSignalSpy lightbox(g.view.get(), &ImageGalleryWorkspace::lightboxRequested);
        GalleryBrowserPane *browser = g.view->browser();
        browser->open(browser->visibleItems().at(1));
        QCOMPARE(lightbox.size(), 1);
        const auto presentation = lightbox[0][0].value<LightboxPresentation>();
        QVERIFY(presentation.allowsReuse);
        QVERIFY(!presentation.title);
        QCOMPARE(presentation.item.position, 2);
        QVERIFY(presentation.revealIdentity.ids.contains(browser->visibleItems().at(1).image.id));
        QCOMPARE(presentation.revealIdentity.digests.size(), 1);
        QCOMPARE(lightbox[0][1].value<QList<QUuid>>().size(), 3);

        // Reuse from the lightbox closes it first, whatever the reuse answers.
        QSignalSpy dismissed(g.view.get(), &ImageGalleryWorkspace::lightboxDismissRequested);
        g.view->reuseFromLightbox(images[0].id);
        QCOMPARE(dismissed.size(), 1);
        QCOMPARE(g.reuses, 1);
        const QList<GeneratedImage> bare = g.addImages(1, false);
        g.view->reuseFromLightbox(bare[0].id);
        QCOMPARE(dismissed.size(), 2);
        QCOMPARE(g.reuses, 1);
    }

    void anImageWithoutBytesOrURLOpensByItsIDAlone()
    {
        Gallery g;
        GeneratedImage bare;
        g.model->setGeneratedImages({bare});
        QSignalSpy lightbox(g.view.get(), &ImageGalleryWorkspace::lightboxRequested);
        g.view->browser()->open(g.view->browser()->visibleItems().first());
        const auto presentation = lightbox[0][0].value<LightboxPresentation>();
        PrivateImageIdentity expected;
        expected.ids.insert(bare.id);
        QCOMPARE(presentation.revealIdentity, expected);
    }

    void abandonEndedPrivateTracking()
    {
        Gallery g;
        ImageEndedSessionTrackingButton button(*g.model);
        QVERIFY(button.isHidden());
        g.model->setDetachedPrivateTasks({QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()});
        QCOMPARE(button.text(), u"Abandon Ended Private Tracking (3)\u2026"_s);
        button.click();
        buttonWithRole(button.confirmation(), QMessageBox::RejectRole)->click();
        QCOMPARE(g.model->detachedPrivateTasks().size(), 3);
        button.click();
        buttonWithRole(button.confirmation(), QMessageBox::DestructiveRole)->click();
        // Gone at once, before the places are given back.
        QVERIFY(g.model->detachedPrivateTasks().isEmpty());
        QVERIFY(button.isHidden());
        QTest::qWait(0);
    }

    void destinationSwitch()
    {
        Gallery g;
        g.addImages(2);
        GalleryDestinationView::Videos videos;
        qsizetype clips = 4;
        videos.count = [&clips] { return clips; };
        ImageGalleryWorkspace::Environment env;
        env.exportEnvironment = {};
        GalleryDestinationView destination(*g.model, g.reveals, env, videos);
        QCOMPARE(destination.mediaSwitch()->tabText(0), u"Images (2)"_s);
        QCOMPARE(destination.mediaSwitch()->tabText(1), u"Videos (4)"_s);
        QVERIFY(!destination.showsVideos());
        QSignalSpy switched(&destination, &GalleryDestinationView::showsVideosChanged);
        destination.mediaSwitch()->setCurrentIndex(1);
        QCOMPARE(switched.size(), 1);
        QVERIFY(!destination.imageWorkspace());
        QVERIFY(destination.videoGallery());
        // Back on Images, the browser starts afresh.
        destination.mediaSwitch()->setCurrentIndex(0);
        QVERIFY(destination.imageWorkspace());
        QVERIFY(destination.imageWorkspace()->browser()->selection().ids.isEmpty());
        clips = 3;
        destination.refreshCounts();
        QCOMPARE(destination.mediaSwitch()->tabText(1), u"Videos (3)"_s);
    }
};

QTEST_MAIN(tst_ImageGalleryWorkspace)
#include "tst_ImageGalleryWorkspace.moc"
