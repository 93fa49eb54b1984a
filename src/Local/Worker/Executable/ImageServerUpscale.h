#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <optional>

namespace tessary {

// The image server's side of an upscale, in the Stable Diffusion web API: the upscaler list
// ("GET /sdapi/v1/upscalers") and the single-image upscale ("POST /sdapi/v1/extra-single-image").
namespace ImageServerUpscale {

// A failure with the worker's error code for it.
struct Failure {
    QString code;
};

// The compact 4x general-purpose Real-ESRGAN upscaler of the list, by the name the server
// gives it; none when the list offers no such upscaler. Throws Failure{"image_server_failed"}
// for a reply that is no list.
std::optional<QString> chooseUpscaler(QByteArrayView upscalersReply);

// The body of the upscale request: `png` enlarged `scale` times by `upscaler`, nothing else.
QByteArray requestBody(const QString &upscaler, int scale, QByteArrayView png);

// The upscaled image of a reply, exactly `expected` in size: a server that rounds its output
// down to a multiple of 8 pixels (as the common one does) is resized up to it, any other
// size is refused. Throws Failure{"image_server_failed"}.
QImage upscaledImage(QByteArrayView reply, QSize expected);

// The image decoded with its orientation applied; a null image when the bytes are no single
// PNG, JPEG or WebP image.
QImage orientedImage(QByteArrayView bytes);

// A PNG of the pixels alone: no text, no time, nothing the source or the server wrote.
QByteArray cleanPNG(const QImage &image);

// `path` on the server at `base`.
QUrl endpoint(const QUrl &base, const QString &path);

} // namespace ImageServerUpscale

} // namespace tessary
