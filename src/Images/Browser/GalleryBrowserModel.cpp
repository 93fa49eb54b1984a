// The gallery browser's values and the pure rules behind its views.
#include "GalleryBrowserModel.h"

#include <QCollator>
#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace tessary {

QString rawValue(GalleryLayout layout)
{
    return layout == GalleryLayout::list ? QStringLiteral("list") : QStringLiteral("grid");
}

std::optional<GalleryLayout> galleryLayout(const QString &raw)
{
    if (raw == QLatin1String("grid"))
        return GalleryLayout::grid;
    if (raw == QLatin1String("list"))
        return GalleryLayout::list;
    return std::nullopt;
}

bool GalleryFilter::isActive() const
{
    // A prompt of spaces alone does not count, in step with filtered(), which trims the query too.
    return !prompt.trimmed().isEmpty() || modelKey.has_value() || size.has_value();
}

// The position is printed as given, with nothing added. Parts the item lacks are left out, so an
// item without a recipe reads "Image 3 of 10, Unknown model".
QString GalleryCatalogItem::accessibilityLabel(std::int64_t position, std::int64_t total) const
{
    QStringList parts{QStringLiteral("Image ") + QString::number(position) + QStringLiteral(" of ")
                      + QString::number(total)};
    if (!modelLabel.isEmpty())
        parts.append(modelLabel);
    if (size)
        parts.append(sizeDisplayText(*size));
    const QString excerpt = promptExcerpt(prompt, 140);
    if (!excerpt.isEmpty())
        parts.append(excerpt);
    return parts.join(QStringLiteral(", "));
}

int GalleryGridColumn::columnCount(double width) const
{
    // A width that is not finite gives one column, since the result below could not be turned into
    // a count.
    if (kind == Kind::flexible || !std::isfinite(width))
        return 1;
    // n columns take n minimums and n - 1 gaps, so one more gap is added to the width before
    // dividing. With a width of 500, a minimum of 120 and a spacing of 12, 512 / 132 is 3.87, so 3
    // columns fit. The floor of 1 on the minimum covers its default of 0.
    const double fitted = std::floor((width + spacing) / (std::max(minimum, 1.0) + spacing));
    // Clamped while still a double, because converting one outside the range of int is undefined.
    return int(std::clamp(fitted, 1.0, 10000.0));
}

namespace GalleryBrowser {

QString modelKey(const GeneratedImageRecipe::Model &model)
{
    // The prefix keeps a local model apart from a provider model whose id text is the same. A
    // model that is neither gets an empty key.
    if (const QString *local = model.localName())
        return QStringLiteral("local:") + *local;
    if (const ModelID *provider = model.providerModel())
        return provider->rawValue();
    return {};
}

namespace {

// An item built from its parts: a default image would draw a fresh random id for nothing, which
// costs more than the rest of the item over thousands of them.
GalleryCatalogItem catalogItem(const GeneratedImage &image, std::optional<GeneratedImageRecipe> recipe,
                               const GalleryModelLabel &modelLabel, QHash<QString, QString> &labels)
{
    GalleryCatalogItem item{image, std::move(recipe), std::nullopt, {}, std::nullopt, {}};
    // Key, size and prompt stay unset without a recipe, so such an item drops out as soon as a
    // model or size filter is set.
    if (!item.recipe) {
        item.modelLabel = QStringLiteral("Unknown model");
        return item;
    }
    item.modelKey = modelKey(item.recipe->model);
    if (modelLabel) {
        // The cache outlives the item: catalog() shares one over its whole list, and
        // updatedCatalog() takes one from its caller, so the label function runs once for a key
        // not seen before.
        auto label = labels.constFind(*item.modelKey);
        if (label == labels.constEnd())
            label = labels.insert(*item.modelKey, modelLabel(item.recipe->model));
        item.modelLabel = *label;
    }
    item.size = item.recipe->size;
    item.prompt = item.recipe->prompt;
    return item;
}

// The same image in the same form: ids, addresses and files equal, bytes in the same storage.
bool identicalImage(const GeneratedImage &a, const GeneratedImage &b)
{
    if (a.id != b.id || a.url != b.url || a.mimeType != b.mimeType || a.file != b.file
        || a.data.has_value() != b.data.has_value())
        return false;
    // Shared storage settles the question without reading the bytes; they are compared in full
    // only when the pointers or sizes differ. Unlike sameImage(), an image that went from memory
    // to a file counts as changed here, so the catalog takes the new form.
    return !a.data || (a.data->size() == b.data->size() && a.data->constData() == b.data->constData())
           || *a.data == *b.data;
}

} // namespace

QList<GalleryCatalogItem> catalog(const QList<GeneratedImage> &images, const GalleryRecipeLookup &recipe,
                                  const GalleryModelLabel &modelLabel)
{
    QList<GalleryCatalogItem> items;
    items.reserve(images.size());
    // A gallery of thousands of images holds a handful of models: each label is looked up once.
    QHash<QString, QString> labels;
    // An empty lookup function is allowed and leaves each item without a recipe.
    for (const GeneratedImage &image : images)
        items.append(catalogItem(image, recipe ? recipe(image.id) : std::nullopt, modelLabel, labels));
    return items;
}

// Works in three steps: refresh the cached labels, bring the rows into the order of `images`, then
// go through the items and mend what differs. The last step pairs items and images by index, so
// with `imagesChanged` false the caller must pass a list that lines up with `previous` row by row.
QList<GalleryCatalogItem> updatedCatalog(QList<GalleryCatalogItem> previous, const QList<GeneratedImage> &images,
                                         const GalleryRecipes &recipes, bool recipesChanged,
                                         const GalleryModelLabel &modelLabel, QHash<QString, QString> &labels,
                                         bool imagesChanged)
{
    const auto recipeOf = [&recipes](const QUuid &id) -> std::optional<GeneratedImageRecipe> {
        const auto found = recipes.constFind(id);
        return found == recipes.constEnd() ? std::nullopt : std::optional(*found);
    };
    // A label that changed (the models' names came in) is put right in every item of its model.
    bool labelsChanged = false;
    if (modelLabel) {
        for (auto it = labels.begin(); it != labels.end(); ++it) {
            // The label function needs a model, not a key, so an item of that key lends its
            // recipe. This has to run before `previous` is moved from below.
            const auto recipe = std::find_if(previous.cbegin(), previous.cend(),
                                             [&](const GalleryCatalogItem &item) { return item.modelKey == it.key(); });
            if (recipe == previous.cend() || !recipe->recipe)
                continue;
            QString label = modelLabel(recipe->recipe->model);
            if (label != it.value()) {
                it.value() = std::move(label);
                labelsChanged = true;
            }
        }
    }

    QList<GalleryCatalogItem> items;
    if (!imagesChanged) {
        // Only the recipes or the labels: every item stays where it is.
        items = std::move(previous);
    } else {
        QList<QUuid> before;
        before.reserve(previous.size());
        for (const GalleryCatalogItem &item : std::as_const(previous))
            before.append(item.image.id);
        QList<QUuid> after;
        after.reserve(images.size());
        for (const GeneratedImage &image : images)
            after.append(image.id);
        const QList<RowChange> changes = rowChanges(before, after);
        // Also taken when the ids did not change at all, as an empty list of changes counts as
        // removals only; the items then pass through untouched.
        if (onlyRemovals(changes)) {
            items = std::move(previous);
            removeRows(items, changes);
        } else if (changes.size() <= 4) {
            // A few runs (a batch, a deletion): edited in place, which spares the allocation of a
            // whole catalog and the first touch of its pages.
            items = std::move(previous);
            // A filler with a null id, overwritten right after each insertion.
            const GalleryCatalogItem blank{GeneratedImage{QUuid()}, std::nullopt, std::nullopt, {}, std::nullopt, {}};
            for (const RowChange &change : changes) {
                if (change.kind == RowChange::Kind::remove) {
                    items.remove(change.at, change.count);
                    continue;
                }
                // Room for the whole run is made at once, so the rows behind it shift once rather
                // than once per image. Changes come front to back, so everything before this run
                // is already final and a row's index in `items` is also its index in `images`.
                items.insert(change.at, change.count, blank);
                for (int k = change.at; k < change.at + change.count; ++k)
                    items[k] = catalogItem(images.at(k), recipeOf(images.at(k).id), modelLabel, labels);
            }
        } else {
            // The rows kept are moved over in their order; the rows added are built.
            items.reserve(images.size());
            // The next row of `previous` not yet moved or skipped. The size of `items` serves as
            // the matching position in the new list.
            qsizetype from = 0;
            const auto keep = [&](qsizetype upTo) {
                while (items.size() < upTo)
                    items.append(std::move(previous[from++]));
            };
            for (const RowChange &change : changes) {
                keep(change.at);
                if (change.kind == RowChange::Kind::remove) {
                    from += change.count;
                    continue;
                }
                for (int k = 0; k < change.count; ++k) {
                    // Read before the append, while the size of `items` is still the index of the
                    // row being built.
                    const GeneratedImage &image = images.at(items.size());
                    items.append(catalogItem(image, recipeOf(image.id), modelLabel, labels));
                }
            }
            // Rows after the last change are still waiting in `previous`.
            keep(images.size());
        }
    }

    // With no flag set the loop ends at once. Otherwise it covers the rows just built as well,
    // which already match and so cost only the comparisons.
    for (qsizetype index = 0; (imagesChanged || recipesChanged || labelsChanged) && index < items.size(); ++index) {
        GalleryCatalogItem &item = items[index];
        const GeneratedImage &image = images.at(index);
        // The same image read back from its file, say.
        if (imagesChanged && !identicalImage(item.image, image))
            item.image = image;
        if (recipesChanged) {
            const auto found = recipes.constFind(image.id);
            // No recipe in the table matches only an item that has none, so a recipe that was
            // taken away is noticed as well as one that was edited.
            const bool same = found == recipes.constEnd() ? !item.recipe : item.recipe && *item.recipe == *found;
            if (!same) {
                // Key, label, size and prompt all derive from the recipe, so the item is built
                // again whole. It reads the labels refreshed above, which is why the label step
                // can be skipped.
                item = catalogItem(image, recipeOf(image.id), modelLabel, labels);
                continue;
            }
        }
        if (labelsChanged && item.modelKey) {
            const QString &label = labels[*item.modelKey];
            if (item.modelLabel != label)
                item.modelLabel = label;
        }
    }
    return items;
}

// An empty list gives true, which updatedCatalog() relies on for unchanged ids.
bool onlyRemovals(const QList<RowChange> &changes)
{
    return std::all_of(changes.begin(), changes.end(),
                       [](const RowChange &change) { return change.kind == RowChange::Kind::remove; });
}

// Sets aside the common start and end, answers a single insertion or removal directly, and walks
// both lists once for the rest. Turning A B C into A C D gives "remove 1 at 1", then "insert 1 at
// 2". Each place counts in the list as the earlier changes left it, so the changes must be applied
// in order.
QList<RowChange> rowChanges(const QList<QUuid> &before, const QList<QUuid> &after)
{
    QList<RowChange> changes;
    const auto note = [&changes](RowChange::Kind kind, int at) {
        // A run grows while it goes on: removals at one place, insertions one after another.
        if (!changes.isEmpty()) {
            // After a removal the next row slides into the same place, so a run of removals
            // repeats one index, while a run of insertions moves on by one each time.
            RowChange &last = changes.last();
            if (last.kind == kind && kind == RowChange::Kind::remove && last.at == at) {
                ++last.count;
                return;
            }
            if (last.kind == kind && kind == RowChange::Kind::insert && last.at + last.count == at) {
                ++last.count;
                return;
            }
        }
        changes.append({kind, at, 1});
    };
    const qsizetype shortest = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < shortest && before.at(head) == after.at(head))
        ++head;
    // Bounded by what the head left over. For two equal lists the head has already taken each row,
    // and without the bound the tail would count them again.
    qsizetype tail = 0;
    while (tail < shortest - head && before.at(before.size() - 1 - tail) == after.at(after.size() - 1 - tail))
        ++tail;
    const qsizetype beforeEnd = before.size() - tail;
    const qsizetype afterEnd = after.size() - tail;
    // Head and tail use up the old list, so what remains is one insertion, or nothing. Two images
    // put before five give a head of 0, a tail of 5 and "insert 2 at 0".
    if (head == beforeEnd) {
        if (head < afterEnd)
            changes.append({RowChange::Kind::insert, int(head), int(afterEnd - head)});
        return changes;
    }
    if (head == afterEnd) {
        changes.append({RowChange::Kind::remove, int(head), int(beforeEnd - head)});
        return changes;
    }
    // Between the common ends: a row still wanted and not passed is kept; one no longer wanted,
    // or one whose place came earlier (it moved up), is removed; what is new or moved is inserted.
    QSet<QUuid> wanted;
    wanted.reserve(afterEnd - head);
    for (qsizetype i = head; i < afterEnd; ++i)
        wanted.insert(after.at(i));
    QSet<QUuid> placed;
    qsizetype old = head;
    // At step i the first i rows already match `after`, so i is the place for either kind of
    // change. Turning A B C into C A B inserts C at 0, keeps A and B, and leaves the old C to be
    // removed at 3: a moved row is an insertion plus a removal.
    for (qsizetype i = head; i < afterEnd; ++i) {
        // Rows to be dropped are cleared first, so the comparison below sees the next old row that
        // still has a place to come.
        while (old < beforeEnd && (!wanted.contains(before.at(old)) || placed.contains(before.at(old)))) {
            note(RowChange::Kind::remove, int(i));
            ++old;
        }
        if (old < beforeEnd && before.at(old) == after.at(i))
            ++old;
        else
            note(RowChange::Kind::insert, int(i));
        placed.insert(after.at(i));
    }
    // The rows up to `afterEnd` are now right, so old rows not reached sit directly behind them,
    // before the common end.
    if (old < beforeEnd)
        changes.append({RowChange::Kind::remove, int(afterEnd), int(beforeEnd - old)});
    return changes;
}

QList<GalleryCatalogItem> filtered(const QList<GalleryCatalogItem> &items, const GalleryFilter &filter)
{
    // No filter: the same list, shared rather than copied item by item.
    if (!filter.isActive())
        return items;
    const QString query = filter.prompt.trimmed();
    QList<GalleryCatalogItem> kept;
    for (const GalleryCatalogItem &item : items) {
        // An item without a key differs from any key the filter holds, so it is dropped; the size
        // test works the same way.
        if (filter.modelKey && item.modelKey != filter.modelKey)
            continue;
        if (filter.size && item.size != filter.size)
            continue;
        if (!query.isEmpty()) {
            const QString negative = item.recipe ? item.recipe->negativePrompt : QString();
            // One joined text lets a query match the prompt or the negative prompt. The space
            // keeps the last word of one from running into the first of the other.
            const QString searched = item.prompt + QLatin1Char(' ') + negative;
            if (!searched.contains(query, Qt::CaseInsensitive))
                continue;
        }
        kept.append(item);
    }
    return kept;
}

// Lists each model key once, with the label of the first item that has it. Items without a recipe
// offer no choice. Two keys with the same label both stay, in catalog order, because the sort is
// stable.
QList<GalleryModelChoice> modelChoices(const QList<GalleryCatalogItem> &items)
{
    QList<GalleryModelChoice> choices;
    QSet<QString> seen;
    for (const GalleryCatalogItem &item : items) {
        if (!item.modelKey || seen.contains(*item.modelKey))
            continue;
        seen.insert(*item.modelKey);
        choices.append({*item.modelKey, item.modelLabel});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(choices.begin(), choices.end(),
                     [&collator](const GalleryModelChoice &a, const GalleryModelChoice &b) {
                         return collator.compare(a.label, b.label) < 0;
                     });
    return choices;
}

QStringList sizeChoices(const QList<GalleryCatalogItem> &items)
{
    QStringList sizes;
    QSet<QString> seen;
    for (const GalleryCatalogItem &item : items) {
        if (item.size && !seen.contains(*item.size)) {
            seen.insert(*item.size);
            sizes.append(*item.size);
        }
    }
    // Largest area first. Texts that sizePixelArea() cannot read count as 0 and come after real
    // sizes, and equal areas such as 1024x768 and 768x1024 keep their catalog order.
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const QString &a, const QString &b) { return sizePixelArea(a) > sizePixelArea(b); });
    return sizes;
}

QString countText(qsizetype imageCount, qsizetype filteredCount, bool filterIsActive)
{
    if (filterIsActive) {
        const QString shown = filteredCount == 1 ? QStringLiteral("1") : QString::number(filteredCount);
        return shown + QStringLiteral(" of ") + QString::number(imageCount) + QStringLiteral(" images");
    }
    if (imageCount == 1)
        return QStringLiteral("1 image");
    return QString::number(imageCount) + QStringLiteral(" images");
}

// Maps slider values from 120 to 360 onto sides from 56 to 160 and holds 160 beyond that. A slider
// at 240 gives f = 120 and a side of 56 + 52 = 108. NaN is caught first and gives the smallest
// side.
double listThumbnailSide(double thumbnailPoints)
{
    double f = 0;
    if (std::isnan(thumbnailPoints) || thumbnailPoints <= minimumThumbnailPoints)
        f = 0;
    else if (thumbnailPoints > maximumThumbnailPoints)
        f = 240;
    else
        f = std::min(thumbnailPoints, 360.0) - 120;
    return 56 + 104 * f / 240;
}

// Without this, deleting the last image of a chosen size would leave a filter that matches nothing
// and that the menu cannot show. The prompt is kept as it is.
GalleryFilter prunedFilter(const GalleryFilter &filter, const QList<GalleryModelChoice> &models,
                           const QStringList &sizes)
{
    GalleryFilter pruned = filter;
    if (pruned.modelKey && std::none_of(models.begin(), models.end(), [&](const GalleryModelChoice &choice) {
            return choice.key == *pruned.modelKey;
        }))
        pruned.modelKey.reset();
    if (pruned.size && !sizes.contains(*pruned.size))
        pruned.size.reset();
    return pruned;
}

GallerySelection prunedSelection(const GallerySelection &selection, const QList<QUuid> &shown)
{
    GallerySelection kept;
    if (selection.ids.isEmpty())
        return kept;
    // Walks the shown ids rather than the selection, so each check is a hash lookup instead of a
    // search through the list.
    for (const QUuid &id : shown) {
        if (selection.ids.contains(id))
            kept.ids.insert(id);
    }
    return kept;
}

QString tileDetailText(const GalleryCatalogItem &item)
{
    return item.modelLabel + QStringLiteral(" \u00B7 ")
           + (item.size ? sizeDisplayText(*item.size) : QStringLiteral("Unknown size"));
}

QString listDetailText(const GalleryCatalogItem &item)
{
    QStringList parts{item.modelLabel, item.size ? sizeDisplayText(*item.size) : QStringLiteral("Unknown size")};
    // A seed is shown whenever there is one, 0 included, while a step count of 0 or less is left
    // out. A full line reads "L · 1024 × 768 · Seed 42 · 30 steps".
    if (item.recipe && item.recipe->seed)
        parts.append(QStringLiteral("Seed ") + QString::number(*item.recipe->seed));
    if (item.recipe && item.recipe->steps > 0)
        parts.append(QString::number(item.recipe->steps) + QStringLiteral(" steps"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

} // namespace GalleryBrowser

std::int64_t sizePixelArea(const QString &size)
{
    QList<std::int64_t> numbers;
    // Lowercased first, so "1024X768" is read too.
    const QStringList pieces = size.toLower().split(QLatin1Char('x'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        // An optional sign, then digits only.
        const qsizetype digitsFrom = (piece.startsWith(QLatin1Char('+')) || piece.startsWith(QLatin1Char('-'))) ? 1 : 0;
        if (piece.size() == digitsFrom)
            continue;
        // Spaces fail this test, so "1024 x 768" yields no numbers and an area of 0.
        if (!std::all_of(piece.begin() + digitsFrom, piece.end(),
                         [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
            continue;
        bool ok = false;
        const qlonglong value = piece.toLongLong(&ok);
        // A number too large for 64 bits is dropped like a piece that is not one.
        if (ok)
            numbers.append(value);
    }
    if (numbers.size() != 2)
        return 0;
    std::int64_t product = 0;
    // An overflowing product is held at the end of the range that matches its sign, so a huge size
    // still sorts first in sizeChoices() rather than wrapping round to a small or negative area.
    if (__builtin_mul_overflow(numbers[0], numbers[1], &product))
        return (numbers[0] < 0) != (numbers[1] < 0) ? std::numeric_limits<std::int64_t>::min()
                                                    : std::numeric_limits<std::int64_t>::max();
    return product;
}

QString promptExcerpt(const QString &text, qsizetype limit)
{
    const QString joined = text.simplified();
    // Counted in user-perceived characters, so a cut never splits one.
    QList<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, joined);
    // The finder starts at 0 and reports the boundaries after it, so the list has one entry per
    // character, each the end of that character.
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        boundaries.append(at);
    if (boundaries.size() <= limit)
        return joined;
    if (limit <= 0)
        return {};
    // The ellipsis counts towards the limit. A limit of 5 on a longer text keeps 4 characters,
    // which end at boundaries[3], and a limit of 1 leaves the ellipsis alone.
    return joined.left(limit > 1 ? boundaries.at(limit - 2) : 0) + QStringLiteral("\u2026");
}

QString sizeDisplayText(const QString &size)
{
    QString shown = size;
    return shown.replace(QLatin1Char('x'), QStringLiteral(" \u00D7 "));
}

QList<GalleryGridColumn> galleryGridColumns(double thumbnailPoints, double availableWidth)
{
    double s = std::isnan(thumbnailPoints) ? GalleryBrowser::minimumThumbnailPoints : thumbnailPoints;
    if (s <= GalleryBrowser::minimumThumbnailPoints)
        s = GalleryBrowser::minimumThumbnailPoints;
    if (s >= GalleryBrowser::maximumThumbnailPoints)
        return {GalleryGridColumn{GalleryGridColumn::Kind::flexible, 0}};
    const double usable = std::isfinite(availableWidth) ? std::max(availableWidth, 1.0) : 120.0;
    // The minimum never exceeds the row. With a width of 300 and a slider at 480 the column asks
    // for 300, and columnCount() gives 312 / 312 = 1.
    return {GalleryGridColumn{GalleryGridColumn::Kind::adaptive, std::min(usable, s)}};
}

QString thumbnailSizeLabel(double thumbnailPoints)
{
    if (std::isnan(thumbnailPoints) || thumbnailPoints <= GalleryBrowser::minimumThumbnailPoints)
        return QStringLiteral("Small");
    if (thumbnailPoints >= GalleryBrowser::maximumThumbnailPoints)
        return QStringLiteral("1 per row");
    // The slider's place in its range from 0 to 1, where 840 is 960 - 120. The labels change at
    // 330, 540 and 750, each of which already gets the larger one.
    const double t = (thumbnailPoints - 120) / 840;
    if (t < 0.25)
        return QStringLiteral("Small");
    if (t < 0.5)
        return QStringLiteral("Medium");
    if (t < 0.75)
        return QStringLiteral("Large");
    return QStringLiteral("Extra large");
}

bool sameImage(const GeneratedImage &a, const GeneratedImage &b)
{
    if (a.id != b.id || a.url != b.url || a.mimeType != b.mimeType || a.carriesBytes() != b.carriesBytes())
        return false;
    if (a.data && b.data) {
        // Sizes are compared first, so images of different length are told apart without reading
        // their bytes.
        if (a.data->size() != b.data->size())
            return false;
        return a.data->constData() == b.data->constData() || *a.data == *b.data;
    }
    if (a.file && b.file)
        return *a.file == *b.file;
    // One in memory, the other in the gallery's file it was saved to: an image's bytes never
    // change under its id.
    const auto byteCount = [](const GeneratedImage &image) {
        // An image with neither bytes nor file counts as 0, so two such images are the same once
        // id, URL and type agree.
        return image.data ? qint64(image.data->size()) : image.file ? image.file->size : 0;
    };
    return byteCount(a) == byteCount(b);
}

bool sameImages(const QList<GeneratedImage> &a, const QList<GeneratedImage> &b)
{
    // The sizes must be compared first, because this form of std::equal reads as many items from
    // `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), &sameImage);
}

QList<GeneratedImageGalleryItem> makeGalleryItems(const QList<GeneratedImage> &images)
{
    return GeneratedImageGalleryItem::items(images);
}

} // namespace tessary
