#pragma once

#include "GeneratedImage.h"
#include "GeneratedImageRecipe.h"
#include "ImageLightboxPresentation.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace tessary {

// The images a gallery has selected.
struct GallerySelection {
    QSet<QUuid> ids;

    friend bool operator==(const GallerySelection &, const GallerySelection &) = default;
};

enum class GalleryLayout { grid, list };
QString rawValue(GalleryLayout layout);
// None for any text but "grid" and "list".
std::optional<GalleryLayout> galleryLayout(const QString &raw);

struct GalleryFilter {
    QString prompt;
    std::optional<QString> modelKey;
    std::optional<QString> size;

    bool isActive() const;
    friend bool operator==(const GalleryFilter &, const GalleryFilter &) = default;
};

// One image as the browser sees it.
struct GalleryCatalogItem {
    GeneratedImage image;
    std::optional<GeneratedImageRecipe> recipe;
    std::optional<QString> modelKey;
    QString modelLabel;
    std::optional<QString> size;
    QString prompt;

    // "Image 3 of 10, L, 1024 × 768, P".
    QString accessibilityLabel(std::int64_t position, std::int64_t total) const;

    friend bool operator==(const GalleryCatalogItem &a, const GalleryCatalogItem &b)
    {
        return a.image.id == b.image.id && a.image == b.image && a.recipe == b.recipe && a.modelKey == b.modelKey
               && a.modelLabel == b.modelLabel && a.size == b.size && a.prompt == b.prompt;
    }
};

struct GalleryModelChoice {
    QString key;
    QString label;

    friend bool operator==(const GalleryModelChoice &, const GalleryModelChoice &) = default;
};

// One column description of a grid: adaptive columns fit as many of at least `minimum` as the
// row allows; a flexible one shows one image per row.
struct GalleryGridColumn {
    enum class Kind { adaptive, flexible };
    Kind kind = Kind::adaptive;
    double minimum = 0;
    double maximum = std::numeric_limits<double>::infinity();
    double spacing = 12;

    // How many columns fit a row of `width`, and how wide each is.
    int columnCount(double width) const;

    friend bool operator==(const GalleryGridColumn &, const GalleryGridColumn &) = default;
};

using GalleryRecipeLookup = std::function<std::optional<GeneratedImageRecipe>(const QUuid &)>;
using GalleryRecipes = QHash<QUuid, GeneratedImageRecipe>;
using GalleryModelLabel = std::function<QString(const GeneratedImageRecipe::Model &)>;

namespace GalleryBrowser {

// The thumbnail size range of every gallery slider, in points.
constexpr double minimumThumbnailPoints = 120;
constexpr double maximumThumbnailPoints = 960;

QList<GalleryCatalogItem> catalog(const QList<GeneratedImage> &images, const GalleryRecipeLookup &recipe,
                                  const GalleryModelLabel &modelLabel);
// The catalog `previous` brought up to `images` and `recipes`, equal to the catalog built from
// them afresh: its items are moved along rather than built again, only the rows added and the
// items whose image, recipe or model label changed are worked on, and the recipes are not
// compared at all unless `recipesChanged`, nor the images unless `imagesChanged` (they are the
// ones `previous` was made from). `labels` holds each model key's label between calls.
QList<GalleryCatalogItem> updatedCatalog(QList<GalleryCatalogItem> previous, const QList<GeneratedImage> &images,
                                         const GalleryRecipes &recipes, bool recipesChanged,
                                         const GalleryModelLabel &modelLabel, QHash<QString, QString> &labels,
                                         bool imagesChanged = true);
// "local:<name>" for a bridge model, the full model id text for a provider model.
QString modelKey(const GeneratedImageRecipe::Model &model);
QList<GalleryCatalogItem> filtered(const QList<GalleryCatalogItem> &items, const GalleryFilter &filter);
QList<GalleryModelChoice> modelChoices(const QList<GalleryCatalogItem> &items);
QStringList sizeChoices(const QList<GalleryCatalogItem> &items);
QString countText(qsizetype imageCount, qsizetype filteredCount, bool filterIsActive);
double listThumbnailSide(double thumbnailPoints);

// A run of rows inserted or removed at `at` of the list as the changes before it left it.
struct RowChange {
    enum class Kind { insert, remove };
    Kind kind = Kind::insert;
    int at = 0;
    int count = 0;

    friend bool operator==(const RowChange &, const RowChange &) = default;
};
// Changes that turn `before` into `after`, in order: rows kept keep their place among the others,
// so a view moves what it built for them rather than building everything again. Ids are unique
// in each list.
QList<RowChange> rowChanges(const QList<QUuid> &before, const QList<QUuid> &after);
bool onlyRemovals(const QList<RowChange> &changes);

// Removals from rowChanges applied to `list` in one pass, each kept item moved once (a
// selection deleted from thousands).
template <class T>
void removeRows(QList<T> &list, const QList<RowChange> &changes)
{
    qsizetype write = 0;
    qsizetype read = 0;
    qsizetype removed = 0;
    const auto keepUpTo = [&](qsizetype end) {
        for (; read < end; ++read, ++write) {
            if (write != read)
                list[write] = std::move(list[read]);
        }
    };
    for (const RowChange &change : changes) {
        // A place in the list as the removals before it left it.
        keepUpTo(change.at + removed);
        read += change.count;
        removed += change.count;
    }
    keepUpTo(list.size());
    list.resize(write);
}

// The filter with a model or size that the menus no longer offer cleared.
GalleryFilter prunedFilter(const GalleryFilter &filter, const QList<GalleryModelChoice> &models,
                           const QStringList &sizes);
// The selection kept to the ids still shown.
GallerySelection prunedSelection(const GallerySelection &selection, const QList<QUuid> &shown);

// The tile's model and size line, the row's detail line.
QString tileDetailText(const GalleryCatalogItem &item);
QString listDetailText(const GalleryCatalogItem &item);

} // namespace GalleryBrowser

// Width times height of a size text such as "1024x768"; 0 when it is not two integers.
std::int64_t sizePixelArea(const QString &size);
// Whitespace runs made single spaces, cut to `limit` characters with "…".
QString promptExcerpt(const QString &text, qsizetype limit);
// "1024 × 768".
QString sizeDisplayText(const QString &size);
QList<GalleryGridColumn> galleryGridColumns(double thumbnailPoints, double availableWidth);
// "Small", "Medium", "Large", "Extra large" or "1 per row".
QString thumbnailSizeLabel(double thumbnailPoints);
// Whether two images are the same one unchanged: compared by id, URL and bytes, with bytes that
// share their storage taken as equal without reading them (a gallery compares thousands).
bool sameImage(const GeneratedImage &a, const GeneratedImage &b);
bool sameImages(const QList<GeneratedImage> &a, const QList<GeneratedImage> &b);
// Every image with its place in the list.
QList<GeneratedImageGalleryItem> makeGalleryItems(const QList<GeneratedImage> &images);

} // namespace tessary
