/*
 * Downloads an https image under a single deadline. The address is vetted before the fetch and the
 * address that finally answered is vetted after it, with the same validator also governing
 * redirects. Only then are status, size and leading bytes checked, in that order. Failures of the
 * fetch become ImageDownloadError, while the caller's own cancellation passes through as
 * CancelledError.
 */
#include "GuardedImageLoader.h"

#include "NetworkPinnedGatewayTransport.h"
#include "SafeURLSession.h"
#include "SystemHostResolver.h"
#include "URLSafetyValidator.h"

#include <QTimer>

namespace tessary {

QString ImageDownloadError::message() const
{
    switch (m_code) {
    case Code::unavailable:
        return QStringLiteral("The image could not be downloaded.");
    case Code::tooLarge:
        return QStringLiteral("The image is larger than the app downloads.");
    case Code::unreadable:
        return QStringLiteral("The download is not a PNG, JPEG or WebP image.");
    }
    return {};
}

GuardedImageLoader::GuardedImageLoader(Configuration configuration)
    : m_configuration(std::move(configuration))
{}

GuardedImageLoader GuardedImageLoader::system()
{
    Configuration configuration;
    configuration.resolver = std::make_shared<SystemHostResolver>();
    configuration.transport = std::make_shared<NetworkPinnedGatewayTransport>();
    return GuardedImageLoader(std::move(configuration));
}

std::optional<QString> GuardedImageLoader::imageMIMEType(QByteArrayView bytes)
{
    if (bytes.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        return QStringLiteral("image/png");
    if (bytes.startsWith(QByteArrayView("\xff\xd8\xff", 3)))
        return QStringLiteral("image/jpeg");
    // Bytes 4 to 7 of a WebP file vary from file to file and are skipped. The length test comes
    // first because it keeps first(4) and sliced(8, 4) in range.
    if (bytes.size() >= 12 && bytes.first(4) == "RIFF" && bytes.sliced(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return std::nullopt;
}

QCoro::Task<QByteArray> GuardedImageLoader::download(QUrl url, CancellationToken cancellation) const
{
    using Code = ImageDownloadError::Code;
    if (url.scheme().toLower() != u"https" || url.host().isEmpty())
        throw ImageDownloadError(Code::unavailable);
    // The validator is given this one host, so a redirect to another host is refused.
    const URLSafetyValidator validator(m_configuration.resolver,
                                       {URLSafetyValidator::withoutOuterDots(url.host().toLower())});
    // The whole transfer has a deadline of its own; the transport bounds each silence.
    CancellationSource deadline(cancellation);
    QTimer timer;
    timer.setSingleShot(true);
    // The timer lives in the coroutine's frame and goes away with it, on success or failure alike.
    QObject::connect(&timer, &QTimer::timeout, [deadline] { deadline.cancel(); });
    timer.start(m_configuration.timeout);

    // The head of an answer comes on top of the body's cap.
    constexpr qint64 headBytes = 65536;
    PinnedGatewayResponse response;
    try {
        // These vetted addresses travel with the request, so the connection does not depend on a
        // second lookup of the name.
        QStringList addresses = co_await validator.validate(url, deadline.token());
        PinnedGatewayRequest request;
        request.url = url;
        request.method = QByteArrayLiteral("GET");
        request.headers = {{QByteArrayLiteral("Accept"), QByteArrayLiteral("image/png, image/jpeg, image/webp")}};
        VettedRequest vetted{std::move(request), std::move(addresses)};
        const SafeURLSession session(SafeRedirectDelegate(RedirectPolicy{validator}), m_configuration.transport);
        response =
            co_await session.fetch(std::move(vetted), m_configuration.maximumBytes + headBytes, deadline.token());
        if (response.url.isEmpty())
            throw ImageDownloadError(Code::unavailable);
        // Where the answer finally came from must still pass.
        co_await validator.validate(response.url, deadline.token());
    } catch (const ImageDownloadError &) {
        throw;
    } catch (const CancelledError &) {
        // Deadline and caller both surface as CancelledError; only the caller's token tells them
        // apart, and it wins when both have fired.
        if (cancellation.isCancelled())
            throw;
        throw ImageDownloadError(Code::unavailable); // the deadline passed
    } catch (...) {
        throw ImageDownloadError(Code::unavailable);
    }
    // A redirect answer that was not followed also ends here.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw ImageDownloadError(Code::unavailable);
    bool declaredOK = true;
    // A missing or malformed length clears declaredOK, and the body's real size decides alone.
    // With the default cap, a body of 52428801 bytes can fit the fetch limit of 52494336 and is
    // refused here.
    const qint64 declared = response.header("Content-Length").toLongLong(&declaredOK);
    if ((declaredOK && declared > m_configuration.maximumBytes) || response.body.size() > m_configuration.maximumBytes)
        throw ImageDownloadError(Code::tooLarge);
    // The bytes decide, not the Content-Type the server claims.
    if (!imageMIMEType(response.body))
        throw ImageDownloadError(Code::unreadable);
    co_return QByteArray(response.body);
}

} // namespace tessary
