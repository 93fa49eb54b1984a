#include "OfficialOrigin.h"

#include "ProviderTransportError.h"
#include "isLocalNetworkHost.h"

namespace tessary {

namespace {

// The host as it goes on the wire (IDNA for names, no brackets for IPv6), lower-cased.
QString wireHost(const QUrl &url)
{
    return url.host(QUrl::FullyEncoded).toLower();
}

// Any "@" in the authority is user information, even an empty one.
bool hasUserInfo(const QUrl &url)
{
    return !url.userName().isEmpty() || !url.password().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@');
}

} // namespace

OfficialOrigin OfficialOrigin::fromPolicy(const QUrl &url, bool allowCleartextLocalOrigin)
{
    const QString host = wireHost(url);
    if (!url.isValid() || host.isEmpty())
        throw ProviderTransportError::insecureEndpoint();
    if (host.startsWith(u'.') || host.endsWith(u'.'))
        throw ProviderTransportError::insecureEndpoint();
    if (hasUserInfo(url))
        throw ProviderTransportError::insecureEndpoint();
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return OfficialOrigin{scheme, host, url.port(443)};
    if (allowCleartextLocalOrigin && scheme == u"http" && isLocalNetworkHost(host))
        return OfficialOrigin{scheme, host, url.port(80)};
    throw ProviderTransportError::insecureEndpoint();
}

bool OfficialOrigin::matches(const QUrl &url) const
{
    if (!url.isValid() || url.isEmpty())
        return false;
    if (url.scheme().toLower() != scheme || hasUserInfo(url))
        return false;
    if (wireHost(url) != host)
        return false;
    return url.port(scheme == u"http" ? 80 : 443) == port;
}

void OfficialOrigin::check(const QUrl &url) const
{
    if (!matches(url))
        throw ProviderTransportError::insecureEndpoint();
}

} // namespace tessary
