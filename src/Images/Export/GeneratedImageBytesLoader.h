#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "Cancellation.h"
#include "GeneratedImage.h"
#include "HostResolving.h"
#include "PinnedGatewayTransporting.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <memory>

namespace tessary {

// The bytes of a generated image for export: the bytes it carries, or a download of its URL
// under a byte cap. https goes to a public host only, over a vetted address, following
// redirects only within that host; plain http goes only to this computer and follows no
// redirect. Nothing is cached, no cookie or credential is sent. An immutable value: one
// loader may serve any number of loads at once.
class GeneratedImageBytesLoader {
public:
    // What the export actions and cloud results accept; the video feature takes less.
    static constexpr qint64 exportMaximumBytes = 52'428'800;

    std::shared_ptr<const HostResolving> resolver;
    std::shared_ptr<PinnedGatewayTransporting> transport;
    qint64 maximumBytes = exportMaximumBytes;
    AsyncClock *clock = &SystemClock::shared();
    // No byte for this long fails a download; the whole download may take the other.
    std::chrono::milliseconds requestTimeout{30'000};
    std::chrono::milliseconds resourceTimeout{120'000};

    // The system resolver and the pinned TLS transport.
    static GeneratedImageBytesLoader system(qint64 maximumBytes = exportMaximumBytes);

    // The image's bytes: carried bytes (in memory, or in the gallery's file read off this
    // thread) as they are when they are a PNG, JPEG or WebP (no cap applies to them, the URL is
    // not consulted), else the download of an allowed URL. Fails with ImageExportError
    // (imageUnavailable, unreadableImage, imageTooLarge), or CancelledError when `cancellation`
    // fires.
    QCoro::Task<QByteArray> load(GeneratedImage image, CancellationToken cancellation = {}) const;

    // https to a public host without user information, or plain http to "localhost",
    // "127.0.0.1" or "::1" on any port.
    static bool isAllowedURL(const QUrl &url);

private:
    QCoro::Task<QByteArray> downloadPlain(QUrl url, CancellationToken cancellation) const;
    QCoro::Task<QByteArray> downloadSecure(QUrl url, CancellationToken cancellation) const;
};

} // namespace tessary
