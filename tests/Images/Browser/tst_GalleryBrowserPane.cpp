/*
 * Drives a real gallery pane with simulated clicks and keys, and checks its filters, layouts,
 * selection, deletion, tiles, focus and masking. A fixture owns the images, recipes and stored
 * defaults, and hands the pane callbacks that read those recipes or only record what was asked. A
 * test fills the fixture first, then builds the pane, shows it where real geometry or focus
 * matters, acts on it, and compares its state and the recorded calls. Later changes reach the pane
 * only when the fixture pushes the image list or asks for a refresh. The row-change tests compare
 * the pane, which updates in place, with a list computed from scratch.
 */
#include "AccessibilityAnnouncement.h"
#include "AppTextSizeModifier.h"
#include "GalleryBrowserPane.h"
#include "GalleryCard.h"
#include "GallerySelectionControls.h"
#include "GalleryThumbnailCache.h"
#include "GalleryTileView.h"
#include "GeneratedImageContent.h"
#include "IconThemeRestorer.h"
#include "ImageFixtures.h"
#include "PrivateImageReveals.h"
#include "PrivateMaskedImage.h"
#include "TextScale.h"
#include "ThumbnailSizeSlider.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QAccessible>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

// Lets a filter travel through QVariant as a column of test data. The macro belongs at global
// scope, so it stands before the namespaces are opened and names the type in full.
Q_DECLARE_METATYPE(tessary::GalleryFilter)

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A pane over images whose recipes name one of three models, with every call it makes recorded.
struct Pane {
    // A store of its own for each fixture, so a layout or size written by one test is not there in
    // the next. Tests that need a stored value write it before make().
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    PrivateImageReveals reveals;
    QList<GeneratedImage> images;
    // Keyed by image id and held apart from the images, so an image can exist without a recipe.
    // The pane reads this table through callbacks and sees a change when it next asks, for example
    // after refresh().
    QHash<QUuid, GeneratedImageRecipe> recipes;
    QList<GeneratedImageGalleryItem> opened;
    QList<QUuid> reused;
    QList<QUuid> removed;
    // One entry per confirmed bulk deletion, so a test can tell one call with three ids from three
    // calls with one each.
    QList<QSet<QUuid>> removedSets;
    // Declared last so that it is destroyed first: members go in reverse order, and the pane was
    // given the defaults, the reveals and callbacks that use the lists above.
    std::unique_ptr<GalleryBrowserPane> pane;

    // Extends only the fixture's own lists. A pane that is already built learns of the image
    // through setImages(), so tests call this before make(). Empty bytes stand for a small
    // generated PNG, and passing bytes lets many images share one buffer.
    void add(const QString &model, const QString &prompt, const QString &size, const QByteArray &bytes = {})
    {
        GeneratedImage image;
        image.data = bytes.isEmpty() ? pngImage(8, 8) : bytes;
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::provider(ModelID(model));
        recipe.prompt = prompt;
        recipe.size = size;
        // The id comes with the newly constructed image. The recipe is filed under it before the
        // image is appended, and the copy in the list keeps the same id.
        recipes.insert(image.id, recipe);
        images.append(image);
    }

    // Builds the pane from whatever the fixture holds now. The callbacks capture this fixture by
    // address, so it must stay where it is for as long as the pane lives.
    void make()
    {
        GalleryBrowserPane::Actions actions;
        // A missing id gives nullopt rather than an empty recipe, so the pane can tell an image
        // without a recipe from one whose recipe has empty fields.
        actions.recipe = [this](const QUuid &id) {
            return recipes.contains(id) ? std::optional(recipes.value(id)) : std::nullopt;
        };
        // The whole table as the Gallery page gives it, so the catalog follows changes by rows.
        actions.recipes = [this] { return recipes; };
        actions.modelLabel = [](const GeneratedImageRecipe::Model &model) {
            return model.providerModel()->modelIdentifier();
        };
        actions.view = [this](const GeneratedImageGalleryItem &item) { opened.append(item); };
        actions.reuse = [this](const QUuid &id) { reused.append(id); };
        // Recording is all this does: the image stays in the list. A test can therefore press
        // Remove and go on using the same tile, and must call remove() itself to see the pane
        // after a real deletion.
        actions.remove = [this](const QUuid &id) { removed.append(id); };
        actions.removeSelected = [this](const QSet<QUuid> &ids) { removedSets.append(ids); };
        pane = std::make_unique<GalleryBrowserPane>(defaults.get(), reveals, std::move(actions));
        pane->setImages(images);
        // A fixed size, since column counts and the number of tiles built depend on the width and
        // height. Tests expect more than one column here at the default thumbnail size.
        pane->resize(900, 700);
    }

    void show()
    {
        pane->show();
        // A failed check here returns from this helper only. The calling test goes on, though it
        // is already marked as failed.
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
    }

    // Types through the real field, so the filter is applied by the same path as a user's keys,
    // one character at a time. Selecting the old text first makes the new text replace it.
    void type(const QString &prompt)
    {
        pane->promptField()->setFocus();
        pane->promptField()->selectAll();
        // An empty string would send no keys and leave the old prompt in place, so clearing is
        // done by deleting the selected text.
        if (prompt.isEmpty())
            QTest::keyClick(pane->promptField(), Qt::Key_Backspace);
        else
            QTest::keyClicks(pane->promptField(), prompt);
    }

    // What the pane shows, worked out afresh from the images and recipes.
    QList<GalleryCatalogItem> freshlyShown() const
    {
        // Uses the same recipe lookup and model label as make(). If the two differed, items would
        // compare unequal even when the pane was right.
        const QList<GalleryCatalogItem> all = GalleryBrowser::catalog(
            images,
            [this](const QUuid &id) { return recipes.contains(id) ? std::optional(recipes.value(id)) : std::nullopt; },
            [](const GeneratedImageRecipe::Model &model) { return model.providerModel()->modelIdentifier(); });
        // The filter is read from the pane at this moment, not from the test. If the pane has
        // dropped a part of it because a menu entry vanished, the expected list follows that.
        return GalleryBrowser::filtered(all, pane->filter());
    }

    // The shown list, both views and every tile they built agree with a list worked out afresh.
    void verifyShown() const
    {
        // Computed once, so both views are held against the same list.
        const QList<GalleryCatalogItem> fresh = freshlyShown();
        QCOMPARE(pane->visibleItems().size(), fresh.size());
        // The sizes were compared just before, so at(i) stays in range. The message gives the
        // index of the first item that differs.
        for (qsizetype i = 0; i < fresh.size(); ++i)
            QVERIFY2(pane->visibleItems().at(i) == fresh.at(i), qPrintable(QString::number(i)));
        // Both views are checked although at most one is shown, so the hidden one must follow
        // changes as well.
        for (GalleryTileView *view : {pane->gridView(), pane->listView()}) {
            QCOMPARE(view->count(), int(fresh.size()));
            // Only built tiles have a card to inspect. Each must carry the right image and also a
            // current name: names hold a position from 1 and the total, so a deletion elsewhere
            // changes them, as when "Image 5 of 12" becomes "Image 4 of 11".
            for (int index : view->builtIndexes()) {
                const GalleryCardData &data = qobject_cast<GalleryCard *>(view->tileAt(index))->data();
                QCOMPARE(data.image.id, fresh.at(index).image.id);
                QCOMPARE(data.name, fresh.at(index).accessibilityLabel(index + 1, fresh.size()));
            }
        }
    }

    // Removed from the images, then from the recipes, as the workspace files a deletion.
    void remove(const QList<int> &indexes)
    {
        // Ids are gathered before anything is removed, because each removal shifts the later
        // indexes. With {1, 3}, removing index 1 first would make index 3 point at another image.
        QList<QUuid> gone;
        for (int i : indexes)
            gone.append(images.at(i).id);
        images.removeIf([&](const GeneratedImage &image) { return gone.contains(image.id); });
        // The pane is told of the shorter list while the recipes still exist, then refreshed once
        // they are gone. Both steps must leave it consistent, and the second must not count as
        // another change of images.
        pane->setImages(images);
        for (const QUuid &id : gone)
            recipes.remove(id);
        pane->refresh();
    }

    // A batch put in at `at`: the images first, their recipes after them.
    void insertBatch(qsizetype at, int count, const QString &model, const QString &prompt, const QString &size)
    {
        // The batch is kept beside the main list so that the recipes can be filed later under the
        // same ids.
        QList<GeneratedImage> batch;
        for (int i = 0; i < count; ++i) {
            GeneratedImage image;
            image.data = pngImage(8, 8);
            batch.append(image);
        }
        // Adding i keeps the batch in its own order. With at = 4 and count = 2 the new images take
        // indexes 4 and 5, and the image that was at 4 moves to 6.
        for (int i = 0; i < count; ++i)
            images.insert(at + i, batch.at(i));
        // At this point the new images have no recipes, so the pane first takes them in without
        // model, prompt or size. The refresh below must then place them by their recipes.
        pane->setImages(images);
        for (const GeneratedImage &image : batch) {
            GeneratedImageRecipe recipe;
            recipe.model = GeneratedImageRecipe::Model::provider(ModelID(model));
            recipe.prompt = prompt;
            recipe.size = size;
            recipes.insert(image.id, recipe);
        }
        pane->refresh();
    }

    // Looks the indexes up in the list as it is now, so after a removal the same index names a
    // different image.
    QList<QUuid> ids(std::initializer_list<int> indexes) const
    {
        QList<QUuid> out;
        for (int i : indexes)
            out.append(images.at(i).id);
        return out;
    }
};

// Five images of three models.
void addFive(Pane &p)
{
    // Tests rely on these indexes. "fox" matches 0, 1 and 3; the first two share a model, as do
    // the next two; index 4 is the only image of its model and the only one of its size.
    p.add(u"openAI:alpha"_s, u"a red fox"_s, u"1024x1024"_s);
    p.add(u"openAI:alpha"_s, u"a grey fox"_s, u"512x512"_s);
    p.add(u"xAI:beta"_s, u"a lighthouse"_s, u"1024x1024"_s);
    p.add(u"xAI:beta"_s, u"fox at dusk"_s, u"512x512"_s);
    p.add(u"gemini:gamma"_s, u"a harbour"_s, u"768x768"_s);
}

} // namespace

// Every slot builds its own fixture, so the order of the tests does not matter. A slot named with
// _data fills the table for the slot of the same name, which then runs once per row.
class tst_GalleryBrowserPane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstLaunch()
    {
        Pane p;
        addFive(p);
        p.make();
        QCOMPARE(p.pane->layout(), GalleryLayout::grid);
        QCOMPARE(p.pane->thumbnailPoints(), 200.0);
        QCOMPARE(p.pane->sizeName()->text(), u"Small"_s);
        QCOMPARE(p.pane->countLabel()->text(), u"5 images"_s);
        QVERIFY(p.pane->selection().ids.isEmpty());
        QVERIFY(p.pane->clearFiltersButton()->isHidden());
        QCOMPARE(p.pane->selectionControls()->selectAllButton()->text(), u"Select All"_s);
        QCOMPARE(p.pane->modelMenu()->itemText(0), u"All models"_s);
        // One entry for all sizes plus the three distinct sizes among the five images: 1024, 512
        // and 768 squared.
        QCOMPARE(p.pane->sizeMenu()->count(), 4);
        QCOMPARE(p.pane->sizeMenu()->itemText(1), u"1024 \u00D7 1024"_s);
    }

    void storedLayout_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("list");
        QTest::newRow("list") << u"list"_s << true;
        QTest::newRow("grid") << u"grid"_s << false;
        // An unknown stored value must fall back to the grid rather than fail or leave no view
        // shown.
        QTest::newRow("anything else") << u"mosaic"_s << false;
    }
    void storedLayout()
    {
        QFETCH(QString, stored);
        QFETCH(bool, list);
        Pane p;
        addFive(p);
        // Written before make(), so the pane finds it when it is built, as it would at launch.
        p.defaults->setString(u"galleryLayout"_s, stored);
        p.make();
        p.show();
        QCOMPARE(p.pane->layout() == GalleryLayout::list, list);
        QCOMPARE(p.pane->shownView(), list ? p.pane->listView() : p.pane->gridView());
        QCOMPARE(p.pane->layoutPicker()->currentIndex(), list ? 1 : 0);
        // Choosing overwrites whatever was stored.
        p.pane->layoutPicker()->setCurrentIndex(list ? 0 : 1);
        // The opposite layout is chosen in each row, so the stored text has to change. For
        // "mosaic" the pane starts as a grid, index 1 is picked, and "list" replaces the unknown
        // word.
        QCOMPARE(p.defaults->stringForKey(u"galleryLayout"_s), list ? u"grid"_s : u"list"_s);
        QCOMPARE(p.pane->shownView(), list ? p.pane->gridView() : p.pane->listView());
    }

    void sliderStoresAndSizesTheGrid()
    {
        Pane p;
        addFive(p);
        p.make();
        p.show();
        const int columns = p.pane->gridView()->columnCount();
        // Makes sure the later drop to one column is a real change and not how the grid started.
        QVERIFY(columns > 1);
        p.pane->sizeSlider()->setValue(960);
        QCOMPARE(p.defaults->doubleForKey(u"galleryThumbnailPoints"_s), 960.0);
        QCOMPARE(p.pane->sizeName()->text(), u"1 per row"_s);
        QCOMPARE(p.pane->gridView()->columnCount(), 1);
        // A stored size beyond the range is kept and lays out like the range's end.
        p.defaults->setDouble(u"galleryThumbnailPoints"_s, 4000);
        Pane q;
        // Hands the same store to a second pane, as a relaunch would. It has to replace the
        // fixture's own store before make(), which passes the pointer on.
        q.defaults = std::move(p.defaults);
        addFive(q);
        q.make();
        QCOMPARE(q.pane->thumbnailPoints(), 4000.0);
        // The slider can show no more than its end, 960, while thumbnailPoints() still reports
        // 4000. Setting the slider's position from a stored value must not write the limited value
        // back.
        QCOMPARE(q.pane->sizeSlider()->value(), 960);
        QCOMPARE(q.pane->sizeName()->text(), u"1 per row"_s);
    }

    void deletingTheLastImageOfAModelClearsItsFilter()
    {
        Pane p;
        addFive(p);
        p.make();
        GalleryFilter filter;
        filter.modelKey = u"gemini:gamma"_s;
        filter.size = u"768x768"_s;
        p.pane->setFilter(filter);
        QCOMPARE(p.pane->visibleItems().size(), 1);
        QVERIFY(p.pane->clearFiltersButton()->isVisibleTo(p.pane.get()));
        QCOMPARE(p.pane->countLabel()->text(), u"1 of 5 images"_s);
        // Only the image goes; its recipe stays in the table. The menus must therefore be built
        // from the images present, not from every recipe known.
        p.images.removeLast();
        p.pane->setImages(p.images);
        // Both menus lost their entry: both parts go, every image shows again.
        QCOMPARE(p.pane->filter(), GalleryFilter());
        QCOMPARE(p.pane->visibleItems().size(), 4);
        // "All models" plus the two models that still have images.
        QCOMPARE(p.pane->modelMenu()->count(), 3);
    }

    void aPromptFilterOutlivesAMenuChange()
    {
        Pane p;
        addFive(p);
        p.make();
        GalleryFilter filter;
        filter.prompt = u"fox"_s;
        filter.modelKey = u"openAI:alpha"_s;
        p.pane->setFilter(filter);
        // The model menu loses an entry here, but not the one the filter uses, so no part of the
        // filter may be cleared.
        p.images.removeLast();
        p.pane->setImages(p.images);
        QCOMPARE(p.pane->filter(), filter);
        // Images 0 and 1. Image 3 also has "fox" in its prompt, but the model part of the filter
        // keeps it out.
        QCOMPARE(p.pane->visibleItems().size(), 2);
    }

    void hiddenImagesLeaveTheSelection()
    {
        Pane p;
        addFive(p);
        p.make();
        p.show();
        p.pane->setSelection({{p.images[0].id, p.images[1].id, p.images[3].id}});
        QCOMPARE(p.pane->selectionControls()->countLabel()->text(), u"3 selected"_s);
        // Of the three selected prompts only "a red fox" contains "red", so images 1 and 3 are
        // hidden.
        p.type(u"red"_s);
        QCOMPARE(p.pane->visibleItems().size(), 1);
        p.type(u"fox"_s);
        // Images 1 and 3 are shown again but not selected again: hiding an image drops it from the
        // selection for good. Image 0 matches "f", "fo" and "fox" alike, so it stays selected at
        // every keystroke.
        QCOMPARE(p.pane->selection().ids, QSet<QUuid>{p.images[0].id});
        p.type(QString());
        QCOMPARE(p.pane->visibleItems().size(), 5);
        QCOMPARE(p.pane->selection().ids, QSet<QUuid>{p.images[0].id});
        QCOMPARE(p.pane->selectionControls()->countLabel()->text(), u"1 selected"_s);
        // Removed images leave it too.
        p.images.removeFirst();
        p.pane->setImages(p.images);
        QVERIFY(p.pane->selection().ids.isEmpty());
    }

    void selectAllShown()
    {
        Pane p;
        addFive(p);
        p.make();
        p.show();
        p.type(u"fox"_s);
        GallerySelectionControls *bar = p.pane->selectionControls();
        QCOMPARE(bar->selectAllButton()->text(), u"Select All Shown"_s);
        // Sent to the prompt field, which has the focus after typing, so the shortcut has to work
        // from there and act on the images instead of the text.
        QTest::keyClick(p.pane->promptField(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(p.pane->selection().ids, (QSet<QUuid>{p.images[0].id, p.images[1].id, p.images[3].id}));
        // Nothing is left to add once every shown image is selected, although two hidden images
        // are not.
        QVERIFY(!bar->selectAllButton()->isEnabled());
        QVERIFY(bar->deselectAllButton()->isVisibleTo(bar));
        QCOMPARE(bar->deleteButton()->toolTip(), u"Delete the 3 selected images from this gallery"_s);
        QCOMPARE(bar->deleteButton()->accessibleName(), u"Delete 3 selected images"_s);
        bar->deselectAllButton()->click();
        QVERIFY(p.pane->selection().ids.isEmpty());
        QVERIFY(!bar->actionsRow()->isVisibleTo(bar));
    }

    void openingWhileFilteredPagesTheShownImages()
    {
        Pane p;
        addFive(p);
        p.make();
        p.type(u"fox"_s);
        p.pane->open(p.pane->visibleItems().at(1));
        QCOMPARE(p.opened.size(), 1);
        // Position and total count the shown images, so the viewer pages through 0, 1 and 3 only.
        // The second shown image is 2 of 3, not 2 of 5.
        QCOMPARE(p.opened[0].position, 2);
        QCOMPARE(p.opened[0].total, 3);
        QCOMPARE(p.opened[0].galleryIDs, p.ids({0, 1, 3}));
        QCOMPARE(p.opened[0].image.id, p.images[1].id);
    }

    void nothingMatches()
    {
        Pane p;
        addFive(p);
        p.make();
        p.show();
        p.type(u"zebra"_s);
        // Neither view is shown when nothing matches; the empty result takes their place, while
        // the selection bar stays visible.
        QCOMPARE(p.pane->shownView(), nullptr);
        QVERIFY(p.pane->emptyResult()->isVisible());
        GallerySelectionControls *bar = p.pane->selectionControls();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->selectAllButton()->text(), u"Select All Shown"_s);
        QVERIFY(!bar->selectAllButton()->isEnabled());
        QCOMPARE(bar->countLabel()->text(), u"0 selected"_s);
        QVERIFY(!bar->deselectAllButton()->isVisibleTo(bar));
        // The empty result has a clear button of its own besides the one the pane shows for a
        // filter, so both are tried, with the same filter typed again between them.
        p.pane->emptyResult()->findChild<QPushButton *>(u"gallery-empty-clear-filters"_s)->click();
        QCOMPARE(p.pane->visibleItems().size(), 5);
        QCOMPARE(p.pane->shownView(), p.pane->gridView());
        p.type(u"zebra"_s);
        p.pane->clearFiltersButton()->click();
        QCOMPARE(p.pane->filter(), GalleryFilter());
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel") << false;
        QTest::newRow("delete") << true;
    }
    void deleteAsksFirst()
    {
        QFETCH(bool, confirm);
        Pane p;
        addFive(p);
        p.make();
        p.show();
        const QSet<QUuid> three{p.images[0].id, p.images[2].id, p.images[4].id};
        p.pane->setSelection({three});
        GallerySelectionControls *bar = p.pane->selectionControls();
        bar->deleteButton()->click();
        // The click above has already returned, so the question is open without blocking and can
        // be answered from the test.
        QMessageBox *box = bar->deleteConfirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), u"Delete 3 Selected Images?"_s);
        QCOMPARE(
            box->informativeText(),
            u"This removes the selected images and their settings from the gallery. Copies saved elsewhere are kept."_s);
        // Nothing may be asked of the owner before the question is answered.
        QVERIFY(p.removedSets.isEmpty());
        QAbstractButton *choice = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            // Picks the button whose being destructive agrees with the row: the destructive one
            // when confirming, the other one when cancelling.
            if ((box->buttonRole(button) == QMessageBox::DestructiveRole) == confirm)
                choice = button;
        }
        choice->click();
        if (confirm) {
            QCOMPARE(p.removedSets, QList<QSet<QUuid>>{three});
            // The recording callback removed no image, so the selection is emptied by the
            // confirmation itself and not by images leaving the list.
            QVERIFY(p.pane->selection().ids.isEmpty());
            QCOMPARE(AccessibilityAnnouncement::lastText(*bar), u"Selected images deleted from the gallery"_s);
        } else {
            QVERIFY(p.removedSets.isEmpty());
            QCOMPARE(p.pane->selection().ids, three);
        }
    }

    void oneSelectedKeepsThePlural()
    {
        Pane p;
        addFive(p);
        p.make();
        p.pane->setSelection({{p.images[1].id}});
        p.pane->selectionControls()->askToDeleteSelected();
        // The exact wording is pinned: the title keeps "Images" even for a count of one.
        QCOMPARE(p.pane->selectionControls()->deleteConfirmation()->text(), u"Delete 1 Selected Images?"_s);
    }

    void tileButtonsAndNames()
    {
        Pane p;
        addFive(p);
        p.make();
        p.show();
        auto *card = qobject_cast<GalleryCard *>(p.pane->gridView()->tileAt(2));
        QVERIFY(card);
        const QString name = u"Image 3 of 5, beta, 1024 \u00D7 1024, a lighthouse"_s;
        // Each control's name contains the whole tile name, so a screen reader can tell the
        // Select, View and Remove buttons of different tiles apart.
        QCOMPARE(card->selectBox()->accessibleName(), u"Select "_s + name);
        QCOMPARE(card->button(u"view"_s)->accessibleName(), u"View "_s + name + u" full size"_s);
        QCOMPARE(card->button(u"remove"_s)->accessibleName(), u"Remove "_s + name);
        QCOMPARE(card->detailLabel()->text(), u"beta \u00B7 1024 \u00D7 1024"_s);
        QCOMPARE(card->borderWidth(), 1);
        card->selectBox()->click();
        QCOMPARE(p.pane->selection().ids, QSet<QUuid>{p.images[2].id});
        QCOMPARE(card->borderWidth(), 2);
        QCOMPARE(card->borderColor(), card->palette().color(QPalette::Highlight));
        // All three buttons work on the same tile, since the callbacks only record and the image
        // stays after Remove.
        card->button(u"remove"_s)->click();
        card->button(u"reuse"_s)->click();
        card->button(u"view"_s)->click();
        QCOMPARE(p.removed, p.ids({2}));
        QCOMPARE(p.reused, p.ids({2}));
        QCOMPARE(p.opened.size(), 1);
        QCOMPARE(p.opened[0].position, 3);
        // A click on the image itself opens it too.
        QTest::mouseClick(card->content(), Qt::LeftButton);
        QCOMPARE(p.opened.size(), 2);
    }

    void listRows()
    {
        Pane p;
        addFive(p);
        // The sixth image, with a prompt of only spaces and a line break. It is at index 5 and
        // differs from an image that has no recipe at all.
        p.add(u"openAI:alpha"_s, u" \n "_s, u"512x512"_s);
        p.recipes[p.images[0].id].seed = 42;
        p.recipes[p.images[0].id].steps = 30;
        p.defaults->setString(u"galleryLayout"_s, u"list"_s);
        p.make();
        p.show();
        auto *first = qobject_cast<GalleryCard *>(p.pane->listView()->tileAt(0));
        QVERIFY(first);
        // Seed and steps follow the size in the detail line when the recipe has them; here 42 and
        // 30 were set before the pane was built.
        QCOMPARE(first->detailLabel()->text(), u"alpha \u00B7 1024 \u00D7 1024 \u00B7 Seed 42 \u00B7 30 steps"_s);
        QCOMPARE(first->promptLabel()->text(), u"a red fox"_s);
        QCOMPARE(first->content()->width(), 91);
        // White space alone is a prompt: shown empty, not "No prompt recorded".
        auto *blank = qobject_cast<GalleryCard *>(p.pane->listView()->tileAt(5));
        QVERIFY(blank);
        QCOMPARE(blank->promptLabel()->text(), QString());
        first->promptButton()->click();
        QCOMPARE(p.opened.size(), 1);
    }

    void tilesFollowTheTextSize_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("grid") << u"grid"_s;
        QTest::newRow("list") << u"list"_s;
    }

    void tilesFollowTheTextSize()
    {
        QFETCH(QString, layout);
        // The app's icon theme, so the layout picker's tabs carry their symbols.
        const test::IconThemeRestorer restore;
        QIcon::setThemeSearchPaths({u"/usr/share/icons"_s});
        QIcon::setThemeName(u"Adwaita"_s);
        // The window outlives the pane it holds.
        QWidget window;
        // Locals are destroyed in reverse order, so the pane goes first and leaves its parent. The
        // layout makes the window its parent, and a window destroyed first would delete the pane
        // that the fixture also owns.
        Pane p;
        addFive(p);
        p.defaults->setString(u"galleryLayout"_s, layout);
        p.make();
        new AppTextSizeModifier(window, *p.defaults);
        auto *column = new QVBoxLayout(&window);
        column->addWidget(p.pane.get());
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        GalleryTileView *view = layout == u"list"_s ? p.pane->listView() : p.pane->gridView();
        // Every line of a card keeps its room, and the card its lines, after the text doubles.
        p.defaults->setDouble(textscale::defaultsKey(), 2.0);
        QTRY_VERIFY(view->tileAt(0));
        // The tile is looked up again at every try, since relayout after the size change may come
        // later and the card at index 0 may be another one or not yet there.
        QTRY_VERIFY([&] {
            auto *card = qobject_cast<GalleryCard *>(view->tileAt(0));
            return card && card->detailLabel()->height() >= card->detailLabel()->fontMetrics().lineSpacing()
                   && card->height() >= card->minimumSizeHint().height()
                   && card->promptLabel()->height() >= card->promptLabel()->fontMetrics().lineSpacing();
        }());
        // The layout picker shows both its tabs whole, without scroll arrows.
        QTabBar *picker = p.pane->layoutPicker();
        QTRY_VERIFY(picker->width() >= picker->sizeHint().width());
        // The last tab must end inside the bar; a tab cut off at the right would need scroll
        // arrows.
        QVERIFY(picker->tabRect(1).right() < picker->width());
    }

    // Cards of one row start at the same height and end with their actions at the same height,
    // also when one has no recipe and so shows fewer lines.
    void cardsOfARowLineUp()
    {
        Pane p;
        p.add(u"openAI:alpha"_s, u"a lighthouse on a basalt cliff at dusk"_s, u"512x512"_s);
        GeneratedImage bare;
        bare.data = pngImage(8, 8);
        // Appended directly, without add(), so the table has no entry for it and the recipe
        // callback answers nullopt.
        p.images.append(bare);
        p.make();
        p.show();
        GalleryTileView *grid = p.pane->gridView();
        QTRY_VERIFY(grid->tileAt(1));
        auto *full = qobject_cast<GalleryCard *>(grid->tileAt(0));
        auto *plain = qobject_cast<GalleryCard *>(grid->tileAt(1));
        QVERIFY(full && plain);
        QCOMPARE(full->y(), plain->y());
        QCOMPARE(full->selectBox()->y(), plain->selectBox()->y());
        const auto actionsBottom = [](GalleryCard *card) {
            // The bottom edge is relative to the button's parent, so the two values can be
            // compared only because the cards were found to start at the same height.
            return card->findChild<QToolButton *>(u"remove"_s)->geometry().bottom();
        };
        QCOMPARE(actionsBottom(full), actionsBottom(plain));
    }

    void keyboard()
    {
        Pane p;
        for (int i = 0; i < 12; ++i)
            p.add(u"openAI:alpha"_s, u"picture "_s + QString::number(i), u"512x512"_s);
        p.make();
        p.show();
        GalleryTileView *grid = p.pane->gridView();
        // One Tab stop: Tab reaches it, its viewport and tiles are not stops of their own.
        QCOMPARE(grid->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(p.pane->listView()->focusPolicy(), Qt::StrongFocus);
        grid->setFocus();
        QCOMPARE(grid->currentIndex(), 0);
        const int columns = grid->columnCount();
        // More than one column makes Right and Down lead to different tiles, and fewer than twelve
        // gives Down a second row to go to.
        QVERIFY(columns > 1 && columns < 12);
        // The path goes right, down, left and up back to the start. With 4 columns the current
        // index would be 0, 1, 5, 4 and 0 again.
        QTest::keyClick(grid, Qt::Key_Right);
        QCOMPARE(grid->currentIndex(), 1);
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->currentIndex(), 1 + columns);
        QTest::keyClick(grid, Qt::Key_Left);
        QTest::keyClick(grid, Qt::Key_Up);
        QCOMPARE(grid->currentIndex(), 0);
        // At the first tile Left stays put; it does not wrap round to the last.
        QTest::keyClick(grid, Qt::Key_Left);
        QCOMPARE(grid->currentIndex(), 0);
        QTest::keyClick(grid, Qt::Key_End);
        QCOMPARE(grid->currentIndex(), 11);
        QVERIFY(qobject_cast<GalleryCard *>(grid->tileAt(11))->data().current);
        // The view describes itself with the current tile's name, which lets its single focus stop
        // say where the keys are.
        QCOMPARE(grid->accessibleDescription(), u"Image 12 of 12, alpha, 512 \u00D7 512, picture 11"_s);
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(p.opened.size(), 1);
        QCOMPARE(p.opened[0].position, 12);
        // To assistive technology the current tile is the focused item, checked while selected,
        // and Space says what it did.
        QAccessibleInterface *tile = QAccessible::queryAccessibleInterface(grid->tileAt(11));
        QCOMPARE(tile->role(), QAccessible::ListItem);
        // Moving with the keys makes a tile current without selecting it, so focused and checked
        // are separate states.
        QVERIFY(tile->state().focused && !tile->state().checked);
        QTest::keyClick(grid, Qt::Key_Space);
        QCOMPARE(p.pane->selection().ids, QSet<QUuid>{p.images[11].id});
        QVERIFY(tile->state().checked && tile->state().selected);
        QCOMPARE(AccessibilityAnnouncement::lastText(*grid), u"Selected"_s);
        QTest::keyClick(grid, Qt::Key_Space);
        QVERIFY(p.pane->selection().ids.isEmpty());
        QCOMPARE(AccessibilityAnnouncement::lastText(*grid), u"Not selected"_s);
        QVERIFY(!QAccessible::queryAccessibleInterface(grid->tileAt(0))->state().focused);
        // Delete asks, for the image the keys are on when nothing is selected.
        QTest::keyClick(grid, Qt::Key_Delete);
        QMessageBox *box = p.pane->selectionControls()->deleteConfirmation();
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->text(), u"Delete 1 Selected Images?"_s);
        // Asking has selected the image but removed nothing yet.
        QVERIFY(p.removedSets.isEmpty());
        box->reject();
        // The tile's actions from the keys.
        QMenu *menu = p.pane->itemMenu(grid->currentIndex());
        QVERIFY(menu);
        QStringList titles;
        for (QAction *action : menu->actions())
            titles.append(action->text());
        // Delete selected the image it asked about, and Cancel kept that.
        QCOMPARE(titles, (QStringList{u"View"_s, u"Deselect"_s, u"Save\u2026"_s, u"Copy"_s, u"Reuse Settings"_s,
                                      u"Remove image"_s}));
        // "Remove image" is the last entry and acts at once through the single-image callback,
        // without the question that the Delete key asks.
        menu->actions().last()->trigger();
        QCOMPARE(p.removed, p.ids({11}));
        // The menu was made for this call and is the caller's to delete.
        delete menu;
    }

    // The shown images follow a batch or a deletion row by row, and end as a list worked out
    // afresh would be, under every filter.
    void rowsFollowAChange_data()
    {
        QTest::addColumn<GalleryFilter>("filter");
        QTest::addColumn<QString>("change");
        // The parts of a filter are given in the order prompt, model, size. An empty prompt or
        // nullopt leaves that part out.
        const QList<std::pair<const char *, GalleryFilter>> filters{
            {"no filter", {}},
            {"prompt", {u"fox"_s, std::nullopt, std::nullopt}},
            {"model", {{}, u"xAI:beta"_s, std::nullopt}},
            {"size", {{}, std::nullopt, u"512x512"_s}},
            {"model and size", {{}, u"openAI:alpha"_s, u"1024x1024"_s}}};
        for (const auto &[name, filter] : filters) {
            // Five filters by six changes give thirty rows, named like "prompt, first deleted".
            for (const QString change : {u"batch at the front"_s, u"batch in the middle"_s, u"first deleted"_s,
                                         u"several deleted"_s, u"last of a model deleted"_s, u"all deleted"_s})
                QTest::newRow(qPrintable(QString::fromLatin1(name) + u", "_s + change)) << filter << change;
        }
    }
    void rowsFollowAChange()
    {
        QFETCH(GalleryFilter, filter);
        QFETCH(QString, change);
        Pane p;
        addFive(p);
        // These three bring the list to eight, so the indexes used below run from 0 to 7. Index 4
        // is still the only image of its model.
        p.add(u"openAI:alpha"_s, u"fox in snow"_s, u"1024x1024"_s);
        p.add(u"xAI:beta"_s, u"a fox cub"_s, u"1024x1024"_s);
        p.add(u"xAI:beta"_s, u"harbour lights"_s, u"512x512"_s);
        p.make();
        p.show();
        // Set before the change, so the pane has a filtered list to update in place. The check
        // after it makes sure the starting state already agrees.
        p.pane->setFilter(filter);
        p.verifyShown();
        if (change == u"batch at the front")
            p.insertBatch(0, 3, u"openAI:alpha"_s, u"fox batch"_s, u"512x512"_s);
        else if (change == u"batch in the middle")
            p.insertBatch(4, 2, u"xAI:beta"_s, u"new fox"_s, u"1024x1024"_s);
        else if (change == u"first deleted")
            p.remove({0});
        else if (change == u"several deleted")
            p.remove({1, 3, 4, 6});
        else if (change == u"last of a model deleted")
            p.remove({4});
        else
            p.remove({0, 1, 2, 3, 4, 5, 6, 7});
        p.verifyShown();
        // Another change after the first still agrees.
        p.insertBatch(0, 1, u"gemini:gamma"_s, u"fox again"_s, u"512x512"_s);
        p.verifyShown();
    }

    // After a deletion the current tile is the image after the one deleted, and it keeps the
    // keyboard; an image deleted or added before it leaves it on its image; the selection keeps
    // the images still there.
    void currentAndSelectionOutliveADeletion()
    {
        Pane p;
        for (int i = 0; i < 12; ++i)
            p.add(u"openAI:alpha"_s, u"picture "_s + QString::number(i), u"512x512"_s);
        p.make();
        p.show();
        // A copy of the starting list, so that original[6] keeps meaning "picture 6" while the
        // indexes in the fixture shift.
        const QList<GeneratedImage> original = p.images;
        GalleryTileView *grid = p.pane->gridView();
        grid->setFocus();
        grid->setCurrentIndex(5);
        p.pane->setSelection({QSet<QUuid>{original[3].id, original[5].id, original[8].id}});
        // Created after the current index was set, so it counts only what the deletions cause.
        QSignalSpy current(grid, &GalleryTileView::currentIndexChanged);

        // The current image and one before it, as Delete Selected does it.
        p.remove({3, 5});
        // Image 5 was current and is gone, so the next survivor, 6, takes over. Two images before
        // it were removed, which puts it at 6 - 2 = 4.
        QCOMPARE(grid->currentIndex(), 4);
        QCOMPARE(p.pane->visibleItems().at(4).image.id, original[6].id);
        QVERIFY(grid->hasFocus());
        QVERIFY(qobject_cast<GalleryCard *>(grid->tileAt(4))->data().current);
        QCOMPARE(p.pane->selection().ids, QSet<QUuid>{original[8].id});
        // One signal, although the deletion updates the pane twice: the refresh after the recipes
        // go must not announce the current tile again.
        QCOMPARE(current.size(), 1);
        QCOMPARE(grid->accessibleDescription(), u"Image 5 of 10, alpha, 512 \u00D7 512, picture 6"_s);
        p.verifyShown();

        p.remove({0});
        // The index drops from 4 to 3 here and rises to 5 after the batch of two, while the
        // current image stays the same.
        QCOMPARE(p.pane->visibleItems().at(grid->currentIndex()).image.id, original[6].id);
        p.insertBatch(0, 2, u"openAI:alpha"_s, u"new"_s, u"512x512"_s);
        QCOMPARE(p.pane->visibleItems().at(grid->currentIndex()).image.id, original[6].id);
        QCOMPARE(p.pane->selection().ids, QSet<QUuid>{original[8].id});
        p.verifyShown();

        // The last image current and deleted: the one before it.
        grid->setCurrentIndex(grid->count() - 1);
        p.remove({int(p.images.size()) - 1});
        QCOMPARE(grid->currentIndex(), grid->count() - 1);
        QVERIFY(grid->hasFocus());
    }

    // A tile whose own button had the keyboard when its image went shows the next image and
    // keeps the keyboard, rather than dropping it out of the gallery.
    void theFocusStaysInATileWhoseImageWent()
    {
        Pane p;
        for (int i = 0; i < 6; ++i)
            p.add(u"openAI:alpha"_s, u"picture "_s + QString::number(i), u"512x512"_s);
        p.make();
        p.show();
        const QList<GeneratedImage> original = p.images;
        GalleryTileView *grid = p.pane->gridView();
        auto *tile = qobject_cast<GalleryCard *>(grid->tileAt(2));
        QVERIFY(tile);
        // A control inside the tile takes the focus instead of the grid, the case in which
        // destroying the tile would lose it.
        QWidget *button = tile->findChild<QCheckBox *>();
        QVERIFY(button);
        button->setFocus();
        QVERIFY(button->hasFocus());
        p.remove({2});
        // The very same widget must now stand at index 2 and show the next image. A new tile in
        // its place would show the right picture but lose the focus.
        QCOMPARE(grid->tileAt(2), tile);
        QCOMPARE(tile->data().image.id, original[3].id);
        QVERIFY(tile->isVisible());
        QVERIFY(tile->isAncestorOf(QApplication::focusWidget()));
        p.verifyShown();
    }

    void aLargeGalleryBuildsOnlyWhatShows()
    {
        Pane p;
        // One buffer for all 5000 images; QByteArray shares its data between copies, so the list
        // stays small in memory.
        const QByteArray bytes = pngImage(64, 64);
        for (int i = 0; i < 5000; ++i)
            p.add(u"openAI:alpha"_s, u"image "_s + QString::number(i), u"512x512"_s, bytes);
        p.make();
        // Set before the pane is shown, so one thread handles the decodes from the start and
        // requests can wait in the queue while the test scrolls.
        p.pane->thumbnails().setMaximumThreads(1);
        p.show();
        GalleryTileView *grid = p.pane->gridView();
        // Counted before any scrolling, as the measure for the number of tiles made later.
        const int perScreen = [&] {
            const QList<int> built = grid->builtIndexes();
            return int(built.size());
        }();
        QVERIFY(perScreen > 0);
        QVERIFY2(perScreen < 100, qPrintable(QString::number(perScreen)));
        // Scrolling reuses the tiles it has.
        for (int step = 0; step < 40; ++step)
            grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() * step / 40);
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        QVERIFY(grid->builtIndexes().contains(4999));
        // Two rows more than the first screen are allowed, since at some scroll positions rows are
        // cut off at the top and bottom. Making new tiles at each jump would go far beyond that.
        QVERIFY2(grid->madeTileCount() <= perScreen + 2 * grid->columnCount(),
                 qPrintable(QString::number(grid->madeTileCount())));
        // Only thumbnails of tiles that were shown are decoded; a scrolled-past tile's queued
        // decode is dropped.
        QVERIFY(p.pane->thumbnails().waitForIdle(20000));
        QVERIFY2(p.pane->thumbnails().decodeCount() < 5000 / 4,
                 qPrintable(QString::number(p.pane->thumbnails().decodeCount())));
    }

    void privateImagesAreMasked()
    {
        Pane p;
        addFive(p);
        p.make();
        p.show();
        auto *card = qobject_cast<GalleryCard *>(p.pane->gridView()->tileAt(0));
        // The image arrives some time after the tile, so masking is checked only once it is shown.
        // It must start unconcealed, or the check after setMasked() would prove nothing.
        QTRY_COMPARE(card->content()->phase(), GeneratedImageContent::Phase::shown);
        QVERIFY(!card->content()->maskedImage()->isConcealed());
        p.pane->setMasked(true);
        QVERIFY(card->content()->maskedImage()->isConcealed());
        // Revealed elsewhere by its id: revealed here.
        PrivateImageIdentity identity;
        identity.ids.insert(p.images[0].id);
        // Goes through the object the pane was given when it was built, not through the card, so
        // the card has to follow a change made outside it.
        p.reveals.reveal(identity);
        QVERIFY(!card->content()->maskedImage()->isConcealed());
        // Revealing is per image: the neighbour, whose id was not named, stays concealed.
        QVERIFY(qobject_cast<GalleryCard *>(p.pane->gridView()->tileAt(1))->content()->maskedImage()->isConcealed());
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the test class with its Q_OBJECT is declared in a source file and not in a
// header.
QTEST_MAIN(tst_GalleryBrowserPane)
#include "tst_GalleryBrowserPane.moc"
