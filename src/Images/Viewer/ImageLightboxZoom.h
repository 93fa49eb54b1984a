#pragma once

#include "ImageLightboxPresentation.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QUuid>

#include <optional>

namespace tessary {

// How far the detail pane's image is zoomed and moved: `scale` relative to the image fitted
// into the canvas (1 to 8), `offset` of the zoomed image's centre from the canvas centre in
// points, kept where the image's edge cannot leave the canvas's edge.
struct ImageLightboxZoom {
    static constexpr double minimumScale = 1.0;
    static constexpr double maximumScale = 8.0;
    // One press of Zoom In or Zoom Out.
    static constexpr double step = 1.5;

    double scale = 1.0;
    QSizeF offset{0, 0};

    // The proposed offset limited per axis to ±max(0, (fitted × scale − viewport) / 2); a
    // size that is not finite or negative counts as 0, an offset that is not finite becomes 0.
    void clampOffset(QSizeF proposed, QSizeF fitted, QSizeF viewport);
    // The scale limited to 1…8 (not finite: 1); the offset scales with it, so that the point
    // at the canvas centre stays put, and is clamped again.
    void setScale(double target, QSizeF fitted, QSizeF viewport);
    // Zoom In and Zoom Out: one step, only while the scale is below 8 or above 1.
    void zoomIn(QSizeF fitted, QSizeF viewport);
    void zoomOut(QSizeF fitted, QSizeF viewport);
    // Back to the fitted image, centred.
    void fit() { *this = {}; }
    // A double click: fit when zoomed, else 200 %.
    void toggle(QSizeF fitted, QSizeF viewport);

    // The scale in whole percent, halves away from zero: 150 at 1.5, 338 at 3.375.
    int percent() const;
    bool isFitted() const { return scale <= minimumScale; }
    bool isAtMaximum() const { return scale >= maximumScale; }

    friend bool operator==(const ImageLightboxZoom &, const ImageLightboxZoom &) = default;
};

// The detail pane's size on a screen whose visible area is `visible`: 90 % of it, at most
// 1200 × 900; without a screen, 90 % of 1440 × 900 under the same caps.
QSizeF preferredLightboxSize(const std::optional<QSizeF> &visible);

// The images of `order` that `images` still holds, numbered in that order; the first image of
// an id that occurs twice wins.
QList<GeneratedImageGalleryItem> galleryImagesByID(const QList<GeneratedImage> &images, const QList<QUuid> &order);

} // namespace tessary
