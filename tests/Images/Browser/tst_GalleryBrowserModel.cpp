#include "GalleryBrowserModel.h"
#include "ImageBatchButtons.h"
#include "ImageGalleryWorkspace.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

GeneratedImage imageWithID(int n)
{
    GeneratedImage image;
    image.id = QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
    image.data = QByteArray("image ") + QByteArray::number(n);
    return image;
}

GeneratedImageRecipe recipe(GeneratedImageRecipe::Model model, const QString &prompt, const QString &size,
                            const QString &negative = {})
{
    GeneratedImageRecipe r;
    r.model = std::move(model);
    r.prompt = prompt;
    r.size = size;
    r.negativePrompt = negative;
    return r;
}

// Five images: two of one provider model (labelled twice), one local, one of another provider
// with the same model identifier, one without a recipe.
struct Fixture {
    QList<GeneratedImage> images{imageWithID(1), imageWithID(2), imageWithID(3), imageWithID(4), imageWithID(5)};
    QHash<QUuid, GeneratedImageRecipe> recipes;
    QList<GalleryCatalogItem> items;

    Fixture()
    {
        recipes.insert(images[0].id, recipe(GeneratedImageRecipe::Model::provider(ModelID(u"openAI:img-1"_s)),
                                            u"A red FOX"_s, u"1024x1024"_s, u"blurry"_s));
        recipes.insert(images[1].id, recipe(GeneratedImageRecipe::Model::provider(ModelID(u"openAI:img-1"_s)),
                                            u"a lighthouse"_s, u"512x512"_s));
        recipes.insert(images[2].id,
                       recipe(GeneratedImageRecipe::Model::local(u"my-model"_s), u"fox den"_s, u"768x1344"_s));
        recipes.insert(images[3].id,
                       recipe(GeneratedImageRecipe::Model::provider(ModelID(u"xAI:img-1"_s)), u"dusk"_s, u"auto"_s));
        int calls = 0;
        items = GalleryBrowser::catalog(
            images,
            [this](const QUuid &id) { return recipes.contains(id) ? std::optional(recipes.value(id)) : std::nullopt; },
            [&calls](const GeneratedImageRecipe::Model &model) {
                ++calls;
                if (const QString *local = model.localName())
                    return *local;
                // The first image of a key gives the menu its label.
                return model.providerModel()->rawValue().startsWith(u"xAI"_s)
                           ? u"Grok Image"_s
                           : u"Image One #"_s + QString::number(calls);
            });
    }

    QList<int> filteredPositions(const GalleryFilter &filter) const
    {
        QList<int> positions;
        for (const GalleryCatalogItem &item : GalleryBrowser::filtered(items, filter))
            positions.append(int(images.indexOf(item.image)) + 1);
        return positions;
    }
};

} // namespace

class tst_GalleryBrowserModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void catalogueItems()
    {
        const Fixture f;
        QCOMPARE(f.items.size(), 5);
        QCOMPARE(f.items[0].modelKey, u"openAI:img-1"_s);
        QCOMPARE(f.items[2].modelKey, u"local:my-model"_s);
        QCOMPARE(f.items[3].modelKey, u"xAI:img-1"_s);
        // No recipe: unknown model, nothing to filter by.
        QCOMPARE(f.items[4].modelLabel, u"Unknown model"_s);
        QVERIFY(!f.items[4].modelKey && !f.items[4].size && f.items[4].prompt.isEmpty() && !f.items[4].recipe);
    }

    void filters_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("modelKey");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<bool>("active");
        QTest::newRow("none") << QString() << QString() << QString() << QList<int>{1, 2, 3, 4, 5} << false;
        QTest::newRow("blank prompt is no filter")
            << u" \n\t"_s << QString() << QString() << QList<int>{1, 2, 3, 4, 5} << false;
        QTest::newRow("prompt, trimmed, any case") << u"  Fox "_s << QString() << QString() << QList<int>{1, 3} << true;
        QTest::newRow("negative prompt") << u"BLURRY"_s << QString() << QString() << QList<int>{1} << true;
        QTest::newRow("across the joining space") << u"fox blur"_s << QString() << QString() << QList<int>{1} << true;
        QTest::newRow("model") << QString() << u"openAI:img-1"_s << QString() << QList<int>{1, 2} << true;
        QTest::newRow("other provider, same model id")
            << QString() << u"xAI:img-1"_s << QString() << QList<int>{4} << true;
        QTest::newRow("local model") << QString() << u"local:my-model"_s << QString() << QList<int>{3} << true;
        QTest::newRow("size") << QString() << QString() << u"512x512"_s << QList<int>{2} << true;
        QTest::newRow("all three") << u"fox"_s << u"openAI:img-1"_s << u"1024x1024"_s << QList<int>{1} << true;
        QTest::newRow("nothing matches") << u"zebra"_s << QString() << QString() << QList<int>{} << true;
    }
    void filters()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, modelKey);
        QFETCH(QString, size);
        QFETCH(QList<int>, shown);
        QFETCH(bool, active);
        GalleryFilter filter;
        filter.prompt = prompt;
        if (!modelKey.isEmpty())
            filter.modelKey = modelKey;
        if (!size.isEmpty())
            filter.size = size;
        QCOMPARE(filter.isActive(), active);
        QCOMPARE(Fixture().filteredPositions(filter), shown);
    }

    void menuChoices()
    {
        const Fixture f;
        const QList<GalleryModelChoice> models = GalleryBrowser::modelChoices(f.items);
        // The first image's label names a key; sorted by label ignoring case; no "Unknown model".
        QCOMPARE(models, (QList<GalleryModelChoice>{{u"xAI:img-1"_s, u"Grok Image"_s},
                                                    {u"openAI:img-1"_s, u"Image One #1"_s},
                                                    {u"local:my-model"_s, u"my-model"_s}}));
        QCOMPARE(GalleryBrowser::sizeChoices(f.items),
                 (QStringList{u"1024x1024"_s, u"768x1344"_s, u"512x512"_s, u"auto"_s}));
    }

    void pruning()
    {
        const Fixture f;
        GalleryFilter filter{u"fox"_s, u"gone"_s, u"512x512"_s};
        const GalleryFilter pruned = GalleryBrowser::prunedFilter(filter, GalleryBrowser::modelChoices(f.items),
                                                                  GalleryBrowser::sizeChoices(f.items));
        QCOMPARE(pruned, (GalleryFilter{u"fox"_s, std::nullopt, u"512x512"_s}));
        const GallerySelection selection{{f.images[0].id, f.images[1].id, f.images[2].id}};
        QCOMPARE(GalleryBrowser::prunedSelection(selection, {f.images[2].id, f.images[3].id}),
                 (GallerySelection{{f.images[2].id}}));
    }

    void sizePixelArea_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<qint64>("area");
        QTest::newRow("square") << u"1024x1024"_s << qint64(1048576);
        QTest::newRow("upper case X") << u"512X768"_s << qint64(393216);
        QTest::newRow("auto") << u"auto"_s << qint64(0);
        QTest::newRow("three numbers") << u"1024x1024x2"_s << qint64(0);
        QTest::newRow("empty pieces dropped") << u"x64xx64x"_s << qint64(4096);
        QTest::newRow("signed") << u"-2x+3"_s << qint64(-6);
        QTest::newRow("overflow stays ordered")
            << u"9223372036854775807x9223372036854775807"_s << std::numeric_limits<qint64>::max();
    }
    void sizePixelArea()
    {
        QFETCH(QString, size);
        QFETCH(qint64, area);
        QCOMPARE(tessary::sizePixelArea(size), area);
    }

    void promptExcerpt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("excerpt");
        const QString exact(140, u'a');
        QTest::newRow("141 characters") << exact + u"b"_s << 140 << QString(139, u'a') + u"\u2026"_s;
        QTest::newRow("exactly the limit") << exact << 140 << exact;
        QTest::newRow("white space joined") << u"  one \n\n  two\t"_s << 140 << u"one two"_s;
        QTest::newRow("white space alone") << u" \n \t"_s << 140 << QString();
        // A character outside the basic plane is one character and never cut in half.
        QTest::newRow("no half surrogate") << u"ab\U0001F98Acd"_s << 4 << u"ab\U0001F98A\u2026"_s;
    }
    void promptExcerpt()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, excerpt);
        QCOMPARE(tessary::promptExcerpt(text, limit), excerpt);
    }

    void texts()
    {
        Fixture f;
        GalleryCatalogItem item = f.items[0];
        item.modelLabel = u"L"_s;
        item.size = u"1024x768"_s;
        item.prompt = u"P"_s;
        item.recipe->seed = 42;
        item.recipe->steps = 30;
        QCOMPARE(item.accessibilityLabel(3, 10), u"Image 3 of 10, L, 1024 \u00D7 768, P"_s);
        QCOMPARE(GalleryBrowser::listDetailText(item), u"L \u00B7 1024 \u00D7 768 \u00B7 Seed 42 \u00B7 30 steps"_s);
        QCOMPARE(GalleryBrowser::tileDetailText(item), u"L \u00B7 1024 \u00D7 768"_s);
        item.recipe->seed = 0;
        item.recipe->steps = 0;
        QCOMPARE(GalleryBrowser::listDetailText(item), u"L \u00B7 1024 \u00D7 768 \u00B7 Seed 0"_s);
        const GalleryCatalogItem unknown = f.items[4];
        QCOMPARE(unknown.accessibilityLabel(4, 9), u"Image 4 of 9, Unknown model"_s);
        QCOMPARE(GalleryBrowser::listDetailText(unknown), u"Unknown model \u00B7 Unknown size"_s);
    }

    void countText_data()
    {
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << 0 << false << u"0 images"_s;
        QTest::newRow("one") << 1 << 1 << false << u"1 image"_s;
        QTest::newRow("twelve") << 12 << 12 << false << u"12 images"_s;
        QTest::newRow("filtered to none") << 12 << 0 << true << u"0 of 12 images"_s;
        QTest::newRow("filtered to one") << 12 << 1 << true << u"1 of 12 images"_s;
        QTest::newRow("one of one") << 1 << 1 << true << u"1 of 1 images"_s;
    }
    void countText()
    {
        QFETCH(int, images);
        QFETCH(int, shown);
        QFETCH(bool, active);
        QFETCH(QString, text);
        QCOMPARE(GalleryBrowser::countText(images, shown, active), text);
    }

    void gridColumns_data()
    {
        const double infinity = std::numeric_limits<double>::infinity();
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("flexible");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<int>("columns");
        QTest::newRow("below the range") << 100.0 << 800.0 << false << 120.0 << 6;
        QTest::newRow("narrower than a thumbnail") << 300.0 << 200.0 << false << 200.0 << 1;
        QTest::newRow("no width") << 300.0 << 0.0 << false << 1.0 << 1;
        QTest::newRow("unbounded width") << 300.0 << infinity << false << 120.0 << 1;
        QTest::newRow("one per row") << 960.0 << 800.0 << true << 0.0 << 1;
        QTest::newRow("beyond the range") << 5000.0 << 800.0 << true << 0.0 << 1;
        QTest::newRow("two fit") << 300.0 << 700.0 << false << 300.0 << 2;
    }
    void gridColumns()
    {
        QFETCH(double, size);
        QFETCH(double, width);
        QFETCH(bool, flexible);
        QFETCH(double, minimum);
        QFETCH(int, columns);
        const QList<GalleryGridColumn> found = galleryGridColumns(size, width);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].kind == GalleryGridColumn::Kind::flexible, flexible);
        QCOMPARE(found[0].minimum, minimum);
        QCOMPARE(found[0].spacing, 12.0);
        QCOMPARE(found[0].columnCount(width), columns);
    }

    void sizeNames_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("listSide");
        QTest::newRow("50") << 50.0 << u"Small"_s << 56.0;
        QTest::newRow("120") << 120.0 << u"Small"_s << 56.0;
        QTest::newRow("240") << 240.0 << u"Small"_s << 108.0;
        QTest::newRow("329.9") << 329.9 << u"Small"_s << 56.0 + 104.0 * 209.9 / 240.0;
        QTest::newRow("330") << 330.0 << u"Medium"_s << 147.0;
        QTest::newRow("540") << 540.0 << u"Large"_s << 160.0;
        QTest::newRow("750") << 750.0 << u"Extra large"_s << 160.0;
        QTest::newRow("959.9") << 959.9 << u"Extra large"_s << 160.0;
        QTest::newRow("960") << 960.0 << u"1 per row"_s << 160.0;
        QTest::newRow("2000") << 2000.0 << u"1 per row"_s << 160.0;
    }
    void sizeNames()
    {
        QFETCH(double, size);
        QFETCH(QString, label);
        QFETCH(double, listSide);
        QCOMPARE(thumbnailSizeLabel(size), label);
        QCOMPARE(GalleryBrowser::listThumbnailSide(size), listSide);
    }

    // A catalog brought up to a change equals one built afresh, and the row changes between two
    // lists of ids turn the first into the second.
    void updatedCatalogMatchesAFreshOne_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("after");
        QTest::addColumn<QList<int>>("newRecipes");
        QTest::addColumn<bool>("relabel");
        QTest::addColumn<QList<int>>("readBack");
        QTest::newRow("a batch at the front")
            << QList{1, 2, 3, 4, 5} << QList{9, 8, 1, 2, 3, 4, 5} << QList<int>{} << false << QList<int>{};
        QTest::newRow("a batch among ordered ones")
            << QList{1, 2, 3, 4, 5} << QList{1, 2, 9, 8, 3, 4, 5} << QList<int>{} << false << QList<int>{};
        QTest::newRow("the first deleted")
            << QList{1, 2, 3, 4, 5} << QList{2, 3, 4, 5} << QList<int>{} << false << QList<int>{};
        QTest::newRow("the last deleted")
            << QList{1, 2, 3, 4, 5} << QList{1, 2, 3, 4} << QList<int>{} << false << QList<int>{};
        QTest::newRow("a selection of several deleted")
            << QList{1, 2, 3, 4, 5, 6, 7, 8} << QList{2, 4, 5, 8} << QList<int>{} << false << QList<int>{};
        QTest::newRow("everything deleted") << QList{1, 2, 3} << QList<int>{} << QList<int>{} << false << QList<int>{};
        QTest::newRow("the first images") << QList<int>{} << QList{1, 2, 3} << QList<int>{} << false << QList<int>{};
        QTest::newRow("deleted and added at once")
            << QList{1, 2, 3, 4, 5} << QList{9, 1, 3, 5, 8} << QList<int>{} << false << QList<int>{};
        QTest::newRow("moved") << QList{1, 2, 3, 4, 5} << QList{5, 3, 1, 2, 4} << QList<int>{} << false << QList<int>{};
        QTest::newRow("reversed") << QList{1, 2, 3, 4, 5, 6} << QList{6, 5, 4, 3, 2, 1} << QList<int>{} << false
                                  << QList<int>{};
        QTest::newRow("recipes changed, images not")
            << QList{1, 2, 3, 4} << QList{1, 2, 3, 4} << QList{2, 4} << false << QList<int>{};
        QTest::newRow("a recipe filed after its image")
            << QList{1, 2, 3} << QList{7, 1, 2, 3} << QList{7} << false << QList<int>{};
        QTest::newRow("the models' names came in")
            << QList{1, 2, 3, 4} << QList{1, 2, 3, 4} << QList<int>{} << true << QList<int>{};
        QTest::newRow("read back from their files")
            << QList{1, 2, 3} << QList{1, 2, 3} << QList<int>{} << false << QList{1, 3};
        QTest::newRow("more runs than a few")
            << QList{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12} << QList{2, 4, 6, 8, 10, 12, 13, 14} << QList<int>{}
            << false << QList<int>{};
    }
    void updatedCatalogMatchesAFreshOne()
    {
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, after);
        QFETCH(QList<int>, newRecipes);
        QFETCH(bool, relabel);
        QFETCH(QList<int>, readBack);
        // Images 1..5 are of two models, a local one, and none (5); any other number a third.
        const auto recipeFor = [](int n, bool changed) -> std::optional<GeneratedImageRecipe> {
            if (n == 5)
                return std::nullopt;
            const auto model = n % 3 == 0   ? GeneratedImageRecipe::Model::local(u"my-model"_s)
                               : n % 3 == 1 ? GeneratedImageRecipe::Model::provider(ModelID(u"openAI:img-1"_s))
                                            : GeneratedImageRecipe::Model::provider(ModelID(u"xAI:img-2"_s));
            return recipe(model, (changed ? u"changed "_s : u"prompt "_s) + QString::number(n),
                          n % 2 ? u"1024x1024"_s : u"512x512"_s);
        };
        GalleryRecipes oldRecipes;
        GalleryRecipes recipes;
        QList<GeneratedImage> oldImages;
        QList<GeneratedImage> images;
        for (int n : before) {
            oldImages.append(imageWithID(n));
            // A recipe filed after its image is not there yet.
            if (const auto r = recipeFor(n, false); r && !(newRecipes.contains(n) && !before.contains(n)))
                oldRecipes.insert(oldImages.last().id, *r);
        }
        for (int n : after) {
            images.append(imageWithID(n));
            if (readBack.contains(n)) {
                images.last().data.reset();
                images.last().file = StoredFile{u"image-%1.png"_s.arg(n), 7};
            }
            if (const auto r = recipeFor(n, newRecipes.contains(n) && before.contains(n)))
                recipes.insert(images.last().id, *r);
        }
        if (!newRecipes.isEmpty() && after == before)
            QVERIFY(recipes != oldRecipes);
        const auto label = [](bool named) {
            return [named](const GeneratedImageRecipe::Model &model) {
                const QString base = model.localName() ? *model.localName() : model.providerModel()->modelIdentifier();
                return named ? u"Named "_s + base : base;
            };
        };
        const auto lookup = [](const GalleryRecipes &table) {
            return
                [table](const QUuid &id) { return table.contains(id) ? std::optional(table.value(id)) : std::nullopt; };
        };
        QHash<QString, QString> labels;
        const QList<GalleryCatalogItem> first =
            GalleryBrowser::updatedCatalog({}, oldImages, oldRecipes, true, label(false), labels);
        QCOMPARE(first, GalleryBrowser::catalog(oldImages, lookup(oldRecipes), label(false)));
        // The images are told unchanged when they are the same list.
        const bool imagesChanged = before != after || !readBack.isEmpty();
        const QList<GalleryCatalogItem> updated = GalleryBrowser::updatedCatalog(
            first, images, recipes, !newRecipes.isEmpty() || before != after, label(relabel), labels, imagesChanged);
        const QList<GalleryCatalogItem> fresh = GalleryBrowser::catalog(images, lookup(recipes), label(relabel));
        QCOMPARE(updated.size(), fresh.size());
        for (qsizetype i = 0; i < fresh.size(); ++i) {
            QCOMPARE(updated.at(i).image.id, fresh.at(i).image.id);
            QCOMPARE(updated.at(i).image.file, fresh.at(i).image.file);
            QCOMPARE(updated.at(i).modelLabel, fresh.at(i).modelLabel);
            QVERIFY(updated.at(i) == fresh.at(i));
        }

        QList<QUuid> ids;
        for (const GeneratedImage &image : oldImages)
            ids.append(image.id);
        QList<QUuid> wanted;
        for (const GeneratedImage &image : images)
            wanted.append(image.id);
        const QList<GalleryBrowser::RowChange> changes = GalleryBrowser::rowChanges(ids, wanted);
        for (const GalleryBrowser::RowChange &change : changes) {
            QVERIFY(change.count > 0);
            QVERIFY(change.at >= 0 && change.at <= ids.size());
            if (change.kind == GalleryBrowser::RowChange::Kind::remove) {
                QVERIFY(change.at + change.count <= ids.size());
                ids.remove(change.at, change.count);
            } else {
                for (int k = 0; k < change.count; ++k)
                    ids.insert(change.at + k, wanted.at(change.at + k));
            }
        }
        QCOMPARE(ids, wanted);
        QCOMPARE(changes.isEmpty(), before == after);
    }

    // A deletion or a batch is one run; rows kept are never removed and inserted again.
    void rowChangesAreRuns()
    {
        const auto ids = [](const QList<int> &numbers) {
            QList<QUuid> out;
            for (int n : numbers)
                out.append(imageWithID(n).id);
            return out;
        };
        using Change = GalleryBrowser::RowChange;
        QCOMPARE(GalleryBrowser::rowChanges(ids({1, 2, 3, 4}), ids({7, 8, 1, 2, 3, 4})),
                 (QList<Change>{{Change::Kind::insert, 0, 2}}));
        QCOMPARE(GalleryBrowser::rowChanges(ids({1, 2, 3, 4}), ids({1, 4})),
                 (QList<Change>{{Change::Kind::remove, 1, 2}}));
        QCOMPARE(
            GalleryBrowser::rowChanges(ids({1, 2, 3, 4, 5, 6}), ids({2, 4, 6})),
            (QList<Change>{{Change::Kind::remove, 0, 1}, {Change::Kind::remove, 1, 1}, {Change::Kind::remove, 2, 1}}));
    }

    void layoutRawValues()
    {
        QCOMPARE(galleryLayout(u"grid"_s), GalleryLayout::grid);
        QCOMPARE(galleryLayout(u"list"_s), GalleryLayout::list);
        QCOMPARE(galleryLayout(u"List"_s), std::nullopt);
        QCOMPARE(rawValue(GalleryLayout::list), u"list"_s);
    }

    void galleryItemsAndTheirEquality()
    {
        QVERIFY(makeGalleryItems({}).isEmpty());
        const QList<GeneratedImage> three{imageWithID(1), imageWithID(2), imageWithID(3)};
        const QList<GeneratedImageGalleryItem> items = makeGalleryItems(three);
        const QList<QUuid> ids{three[0].id, three[1].id, three[2].id};
        for (qsizetype i = 0; i < 3; ++i) {
            QCOMPARE(items[i].position, i + 1);
            QCOMPARE(items[i].total, 3);
            QCOMPARE(items[i].galleryIDs, ids);
        }
        // Same image elsewhere in the list, or the others in another order: not equal.
        QVERIFY(!(items[0] == GeneratedImageGalleryItem{three[0], 2, 3, ids}));
        QVERIFY(!(items[0] == GeneratedImageGalleryItem{three[0], 1, 3, {ids[0], ids[2], ids[1]}}));
        LightboxPresentation a = LightboxPresentation::gridItem(items[0]);
        LightboxPresentation b = a;
        b.revealIdentity.tokens.insert(u"t"_s);
        QVERIFY(!(a == b));
        b = a;
        b.title = QString();
        QVERIFY(!(a == b));
    }

    void statusTexts_data()
    {
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<int>("holdReason");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<QString>("text");
        QTest::newRow("memory hold")
            << false << int(ImageQueueHold::Reason::memory) << true << 0 << 2
            << u"Memory check blocked this image request; trying again shortly. 2 batches waiting."_s;
        QTest::newRow("busy hold") << false << int(ImageQueueHold::Reason::busy) << true << 0 << 1
                                   << u"The local renderer is still busy; trying again shortly. 1 batches waiting."_s;
        QTest::newRow("bridge hold")
            << false << int(ImageQueueHold::Reason::bridgeUnavailable) << true << 0 << 0
            << u"The local bridge is not answering; trying again shortly. 0 batches waiting."_s;
        QTest::newRow("hold without retry") << false << int(ImageQueueHold::Reason::memory) << false << 0 << 0
                                            << u"Rendering an image. 0 batches waiting."_s;
        QTest::newRow("progress") << false << -1 << false << 2 << 0 << u"Rendering image 2 of 4. 0 batches waiting."_s;
        QTest::newRow("stopping wins") << true << int(ImageQueueHold::Reason::memory) << true << 2 << 3
                                       << u"Stopping the current batch. Queued batches are kept."_s;
    }
    void statusTexts()
    {
        QFETCH(bool, stopping);
        QFETCH(int, holdReason);
        QFETCH(bool, retry);
        QFETCH(int, current);
        QFETCH(int, waiting);
        QFETCH(QString, text);
        std::optional<ImageQueueHold> hold;
        if (holdReason >= 0) {
            hold = ImageQueueHold{};
            hold->reason = ImageQueueHold::Reason(holdReason);
        }
        const std::optional<ImageBatchProgress> progress =
            current > 0 ? std::optional(ImageBatchProgress{current, 4}) : std::nullopt;
        QCOMPARE(ImageGalleryTexts::statusText(stopping, hold, retry, progress, waiting), text);
    }

    void cancelButtonStates_data()
    {
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("running batch") << false << false << u"Cancel Current Batch"_s << true;
        QTest::newRow("stop awaits confirmation") << true << true << u"Stopping Current Batch\u2026"_s << false;
        QTest::newRow("stop unconfirmed") << true << false << u"Retry Stop Current Batch"_s << true;
    }
    void cancelButtonStates()
    {
        QFETCH(bool, stopping);
        QFETCH(bool, running);
        QFETCH(QString, title);
        QFETCH(bool, enabled);
        QCOMPARE(ImageBatchButtonTexts::cancelTitle(stopping, running), title);
        QCOMPARE(ImageBatchButtonTexts::cancelEnabled(stopping, running), enabled);
        QCOMPARE(ImageBatchButtonTexts::endedPrivateTrackingTitle(3), u"Abandon Ended Private Tracking (3)\u2026"_s);
    }
};

QTEST_MAIN(tst_GalleryBrowserModel)
#include "tst_GalleryBrowserModel.moc"
