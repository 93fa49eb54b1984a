#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>

namespace tessary {

// An upscaled copy and the upscaler that made it, as the image server named it.
struct UpscaledImage {
    QByteArray png;
    QString upscaler;
};

// What upscales one image for the upscale controller.
class ImageUpscaling {
public:
    // Receives fractions from 0 to 1 for the image at hand.
    using Progress = std::function<void(double)>;

    virtual ~ImageUpscaling() = default;

    // The PNG of `image` enlarged `scale` times (2 or 4). Ends with CancelledError once
    // `cancellation` fired and the work stopped.
    virtual QCoro::Task<UpscaledImage> upscale(QByteArray image, int scale, Progress progress,
                                               CancellationToken cancellation) = 0;
    // The oriented pixel size of `image`; with `validate`, refused unless it may be upscaled
    // `scale` times.
    virtual QSize imagePixelSize(const QByteArray &image, int scale, bool validate) const = 0;
};

} // namespace tessary
