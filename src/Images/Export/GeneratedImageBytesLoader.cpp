#include "GeneratedImageBytesLoader.h"

#include "FileSystemError.h"
#include "GeneratedImageBytes.h"
#include "GuardedImageLoader.h"
#include "ImageExportError.h"
#include "NetworkPinnedGatewayTransport.h"
#include "PlainHTTPDownload.h"
#include "SystemHostResolver.h"
#include "isBlockedAddress.h"

namespace tessary {

namespace {

using Case = ImageExportError::Case;

bool isLoopbackHost(const QString &host)
{
    return host == u"localhost" || host == u"127.0.0.1" || host == u"::1";
}

} // namespace

GeneratedImageBytesLoader GeneratedImageBytesLoader::system(qint64 maximumBytes)
{
    GeneratedImageBytesLoader loader;
    loader.resolver = std::make_shared<SystemHostResolver>();
    loader.transport = std::make_shared<NetworkPinnedGatewayTransport>();
    loader.maximumBytes = maximumBytes;
    return loader;
}

bool GeneratedImageBytesLoader::isAllowedURL(const QUrl &url)
{
    if (!url.isValid() || !url.userName().isEmpty() || !url.password().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme == u"https") {
        return !host.isEmpty() && host != u"localhost" && !host.endsWith(u".localhost") && !host.endsWith(u".local")
               && !isBlockedAddress(host);
    }
    if (scheme == u"http")
        return isLoopbackHost(host);
    return false;
}

QCoro::Task<QByteArray> GeneratedImageBytesLoader::load(GeneratedImage image, CancellationToken cancellation) const
{
    if (image.carriesBytes()) {
        // The gallery's file read on a pool thread; one that is gone is no longer available.
        std::optional<QByteArray> carried;
        try {
            carried = co_await loadCarriedBytes(std::move(image));
        } catch (const FileSystemError &) {
            throw ImageExportError(Case::imageUnavailable);
        }
        if (!carried || !GuardedImageLoader::imageMIMEType(*carried))
            throw ImageExportError(Case::unreadableImage);
        co_return std::move(*carried);
    }
    if (!image.url || !isAllowedURL(*image.url))
        throw ImageExportError(Case::imageUnavailable);
    const QUrl url = *image.url;
    cancellation.throwIfCancelled();
    QByteArray bytes;
    if (url.scheme().toLower() == u"https")
        bytes = co_await downloadSecure(url, cancellation);
    else
        bytes = co_await downloadPlain(url, cancellation);
    if (!GuardedImageLoader::imageMIMEType(bytes))
        throw ImageExportError(Case::unreadableImage);
    co_return bytes;
}

QCoro::Task<QByteArray> GeneratedImageBytesLoader::downloadSecure(QUrl url, CancellationToken cancellation) const
{
    if (!resolver || !transport)
        throw ImageExportError(Case::imageUnavailable);
    GuardedImageLoader::Configuration configuration;
    configuration.resolver = resolver;
    configuration.transport = transport;
    configuration.maximumBytes = maximumBytes;
    configuration.timeout = resourceTimeout;
    const GuardedImageLoader guarded(std::move(configuration));
    try {
        QByteArray bytes = co_await guarded.download(url, cancellation);
        co_return bytes;
    } catch (const CancelledError &) {
        throw;
    } catch (const ImageDownloadError &error) {
        if (error.code() == ImageDownloadError::Code::tooLarge)
            throw ImageExportError(Case::imageTooLarge);
        if (error.code() == ImageDownloadError::Code::unreadable)
            throw ImageExportError(Case::unreadableImage);
        throw ImageExportError(Case::imageUnavailable);
    } catch (...) {
        throw ImageExportError(Case::imageUnavailable);
    }
}

QCoro::Task<QByteArray> GeneratedImageBytesLoader::downloadPlain(QUrl url, CancellationToken cancellation) const
{
    try {
        PlainHTTPDownloadResult result = co_await downloadPlainHTTP(
            std::move(url), {maximumBytes, clock, requestTimeout, resourceTimeout}, cancellation);
        co_return std::move(result.body);
    } catch (const PlainHTTPDownloadError &error) {
        throw ImageExportError(error.kind() == PlainHTTPDownloadError::Kind::tooLarge ? Case::imageTooLarge
                                                                                      : Case::imageUnavailable);
    }
}

} // namespace tessary
