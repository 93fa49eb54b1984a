#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "HostResolving.h"
#include "PinnedGatewayTransporting.h"
#include "TessaryError.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

// Why an image could not be downloaded; the message is for the user.
class ImageDownloadError final : public TessaryError {
public:
    enum class Code { unavailable, tooLarge, unreadable };

    explicit ImageDownloadError(Code code)
        : m_code(code)
    {}
    Code code() const { return m_code; }
    QString message() const override;

private:
    Code m_code;
};

// Downloads an image from an https address that came from outside the app (a tool result, a
// provider): the address and every redirect hop must pass the URL safety checks (https, no
// credentials, no local names, only the address's own host, every resolved address public),
// the connection goes to a vetted address, nothing is cached and no cookie or credential is
// sent; the body is capped and must be a PNG, JPEG or WebP image.
class GuardedImageLoader {
public:
    static constexpr qint64 defaultMaximumBytes = 52428800;

    struct Configuration {
        std::shared_ptr<const HostResolving> resolver;
        std::shared_ptr<PinnedGatewayTransporting> transport;
        qint64 maximumBytes = defaultMaximumBytes;
        // The whole transfer, redirects included.
        std::chrono::milliseconds timeout = std::chrono::seconds(120);
    };

    explicit GuardedImageLoader(Configuration configuration);
    // The system resolver and the pinned TLS transport.
    static GuardedImageLoader system();

    // The image's bytes. Fails with ImageDownloadError, or CancelledError when cancelled.
    QCoro::Task<QByteArray> download(QUrl url, CancellationToken cancellation = {}) const;

    // "image/png", "image/jpeg" or "image/webp" by the bytes' signature; nothing otherwise.
    static std::optional<QString> imageMIMEType(QByteArrayView bytes);

private:
    Configuration m_configuration;
};

} // namespace tessary
