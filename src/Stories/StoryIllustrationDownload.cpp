#include "StoryIllustrationDownload.h"

#include "DetachedTask.h"
#include "NetworkPinnedGatewayTransport.h"
#include "PlainHTTPDownload.h"
#include "SafeURLSession.h"
#include "StoryMediaError.h"
#include "SystemHostResolver.h"
#include "URLSafetyValidator.h"
#include "isBlockedAddress.h"

#include <QRegularExpression>

namespace tessary {

namespace {

using Case = StoryMediaError::Case;

bool isLoopbackName(const QString &host)
{
    return host == u"localhost" || host == u"127.0.0.1" || host == u"::1";
}

// The response's type without its parameters ("image/png; charset=x" is "image/png").
std::optional<QString> declaredType(const QByteArray &contentType)
{
    const QString type = QString::fromLatin1(contentType.split(';').first()).trimmed();
    if (type.isEmpty())
        return std::nullopt;
    return type;
}

QCoro::Task<DownloadedIllustration> downloadPlain(QUrl url, IllustrationDownloadConfiguration configuration)
{
    const PlainHTTPDownloadLimits limits{maximumStoryIllustrationBytes, configuration.clock,
                                         configuration.requestTimeout, configuration.resourceTimeout};
    try {
        PlainHTTPDownloadResult result = co_await downloadPlainHTTP(std::move(url), limits);
        co_return DownloadedIllustration{std::move(result.body), declaredType(result.contentType)};
    } catch (const PlainHTTPDownloadError &error) {
        throw StoryMediaError(error.kind() == PlainHTTPDownloadError::Kind::tooLarge ? Case::imageTooLarge
                                                                                      : Case::downloadFailed);
    }
}

QCoro::Task<DownloadedIllustration> downloadSecure(QUrl url, IllustrationDownloadConfiguration configuration)
{
    if (!configuration.resolver || !configuration.transport)
        throw StoryMediaError(Case::downloadFailed);
    const URLSafetyValidator validator(configuration.resolver,
                                       {URLSafetyValidator::withoutOuterDots(url.host().toLower())});
    // The whole transfer has a deadline; the transport bounds each silence itself.
    CancellationSource deadline;
    CancellationSource watchStop;
    AsyncClock *clock = configuration.clock;
    startDetached([clock, deadline, watchStop, timeout = configuration.resourceTimeout]() -> QCoro::Task<> {
        co_await clock->sleep(timeout, watchStop.token());
        deadline.cancel();
    });
    // The head of an answer comes on top of the body's cap, and one byte more tells a body
    // over the cap from one at it.
    constexpr qint64 headBytes = 65'536;
    PinnedGatewayResponse response;
    try {
        QStringList addresses = co_await validator.validate(url, deadline.token());
        PinnedGatewayRequest request;
        request.url = url;
        request.method = QByteArrayLiteral("GET");
        VettedRequest vetted{std::move(request), std::move(addresses)};
        const SafeURLSession session(SafeRedirectDelegate(RedirectPolicy{validator}), configuration.transport);
        response =
            co_await session.fetch(std::move(vetted), maximumStoryIllustrationBytes + headBytes + 1, deadline.token());
        if (response.url.isEmpty() || !isAllowedIllustrationURL(response.url, std::nullopt))
            throw StoryMediaError(Case::downloadFailed);
        const URLSafetyValidator finalValidator(configuration.resolver,
                                                {URLSafetyValidator::withoutOuterDots(response.url.host().toLower())});
        co_await finalValidator.validate(response.url, deadline.token());
    } catch (...) {
        watchStop.cancel();
        throw StoryMediaError(Case::downloadFailed);
    }
    watchStop.cancel();
    if (response.statusCode < 200 || response.statusCode > 299)
        throw StoryMediaError(Case::downloadFailed);
    if (response.body.size() > maximumStoryIllustrationBytes)
        throw StoryMediaError(Case::imageTooLarge);
    co_return DownloadedIllustration{std::move(response.body), declaredType(response.header("Content-Type"))};
}

} // namespace

QString storyFileKey(const QString &id)
{
    QByteArray key = id.toUtf8().toBase64();
    key.replace('/', '_').replace('+', '-');
    key.replace("=", "");
    return QString::fromLatin1(key);
}

IllustrationDownloadConfiguration IllustrationDownloadConfiguration::system()
{
    IllustrationDownloadConfiguration configuration;
    configuration.resolver = std::make_shared<SystemHostResolver>();
    configuration.transport = std::make_shared<NetworkPinnedGatewayTransport>();
    configuration.bridgeOrigin = QUrl(QStringLiteral("http://127.0.0.1:5300"));
    return configuration;
}

bool isAllowedIllustrationURL(const QUrl &url, const std::optional<QUrl> &bridgeOrigin)
{
    if (!url.isValid() || !url.userName().isEmpty() || !url.password().isEmpty() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme == u"https") {
        return !host.isEmpty() && host != u"localhost" && !host.endsWith(u".localhost") && !host.endsWith(u".local")
               && !isBlockedAddress(host);
    }
    if (scheme == u"http") {
        // Plain http reaches only the bridge in use, never any other local port.
        if (!bridgeOrigin || !isLoopbackName(host) || !isLoopbackName(bridgeOrigin->host().toLower()))
            return false;
        return url.port(80) == bridgeOrigin->port(80);
    }
    return false;
}

QCoro::Task<DownloadedIllustration> downloadIllustration(QUrl url, IllustrationDownloadConfiguration configuration)
{
    if (!isAllowedIllustrationURL(url, configuration.bridgeOrigin))
        throw StoryMediaError(Case::downloadFailed);
    if (url.scheme().toLower() == u"https")
        return downloadSecure(std::move(url), std::move(configuration));
    return downloadPlain(std::move(url), std::move(configuration));
}

std::optional<BridgeRenderReference> bridgeRenderReference(const QUrl &url)
{
    if (url.scheme().toLower() != u"http" || !isLoopbackName(url.host().toLower()))
        return std::nullopt;
    const QStringList components = url.path().split(u'/', Qt::SkipEmptyParts);
    if (!url.path().startsWith(u'/') || components.size() < 2 || components.first() != u"out")
        return std::nullopt;
    QString name = components.last();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0)
        name.truncate(dot);
    static const QRegularExpression jobPattern(QStringLiteral("^gen_([0-9a-f]{8,32})$"));
    const QRegularExpressionMatch match = jobPattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    QUrl base;
    base.setScheme(url.scheme());
    base.setHost(url.host());
    base.setPort(url.port());
    if (!base.isValid())
        return std::nullopt;
    return BridgeRenderReference{match.captured(1), base};
}

} // namespace tessary
