#pragma once

// What every image reply parser must keep, whatever the bytes: an error never carries the
// key, and each image it accepts is either 1 byte to 32 MiB of data of an accepted type or
// an https URL with a host and no user information.
#include "GeneratedImage.h"
#include "ProviderError.h"

#include <cstdlib>
#include <functional>

namespace tessary::fuzz {

inline void checkImageReply(const std::function<QList<GeneratedImage>()> &parse, qsizetype expectedCount,
                            const QString &key)
{
    QList<GeneratedImage> images;
    try {
        images = parse();
    } catch (const ProviderError &error) {
        if (error.message().contains(key)
            || (error.providerText() && error.providerText()->description().contains(key)))
            std::abort();
        return;
    }
    if (expectedCount >= 0 && images.size() != expectedCount)
        std::abort();
    if (images.isEmpty())
        std::abort();
    for (const GeneratedImage &image : images) {
        if (image.data) {
            const QString type = image.mimeType.value_or(QString());
            if (image.url || image.data->isEmpty() || image.data->size() > 33'554'432
                || (type != u"image/jpeg" && type != u"image/png" && type != u"image/webp"))
                std::abort();
        } else if (!image.url || image.url->scheme() != u"https" || image.url->host().isEmpty()
                   || !image.url->userInfo().isEmpty()) {
            std::abort();
        }
    }
}

} // namespace tessary::fuzz
