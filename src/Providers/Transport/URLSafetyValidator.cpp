#include "URLSafetyValidator.h"

#include "ToolExecutionError.h"
#include "isBlockedAddress.h"

#include <algorithm>

namespace tessary {

namespace {

bool isLocalName(const QString &host)
{
    return host == u"localhost" || host.endsWith(u".localhost") || host.endsWith(u".local");
}

QCoro::Task<QStringList> validateURL(URLSafetyValidator validator, QUrl url, CancellationToken cancellation)
{
    const QString host = validator.validatedHost(url);
    if (isIPAddressLiteral(host)) {
        if (isBlockedAddress(host))
            throw ToolExecutionError::insecureEndpoint();
        co_return QStringList{host};
    }
    cancellation.throwIfCancelled();
    QStringList addresses = co_await validator.resolver()->resolve(host, cancellation);
    if (addresses.isEmpty())
        throw ToolExecutionError::hostNotFound();
    // One address that is not public refuses the whole name: a connection could land on it.
    for (const QString &address : addresses) {
        if (!isIPAddressLiteral(address) || isBlockedAddress(address))
            throw ToolExecutionError::insecureEndpoint();
    }
    // Addresses are ASCII, so UTF-16 order is plain text order.
    std::sort(addresses.begin(), addresses.end());
    co_return addresses;
}

} // namespace

URLSafetyValidator::URLSafetyValidator(std::shared_ptr<const HostResolving> resolver, const QSet<QString> &trustedHosts)
    : m_resolver(std::move(resolver))
{
    for (const QString &host : trustedHosts)
        m_trustedHosts.insert(withoutOuterDots(host.toLower()));
}

QString URLSafetyValidator::withoutOuterDots(const QString &host)
{
    qsizetype begin = 0;
    qsizetype end = host.size();
    while (begin < end && host[begin] == u'.')
        ++begin;
    while (end > begin && host[end - 1] == u'.')
        --end;
    return host.mid(begin, end - begin);
}

QString URLSafetyValidator::validatedHost(const QUrl &url) const
{
    if (!url.isValid() || url.scheme().toLower() != u"https")
        throw ToolExecutionError::insecureEndpoint();
    // The encoded form: an international name is looked up, and trusted, as its ASCII form.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty())
        throw ToolExecutionError::insecureEndpoint();
    if (url.authority(QUrl::FullyEncoded).contains(u'@'))
        throw ToolExecutionError::insecureEndpoint(); // a user name or a password, even empty
    const QString bareHost = withoutOuterDots(host);
    if (isLocalName(host) || isLocalName(bareHost))
        throw ToolExecutionError::insecureEndpoint();
    if (!m_trustedHosts.isEmpty() && !m_trustedHosts.contains(bareHost))
        throw ToolExecutionError::insecureEndpoint();
    return host;
}

QCoro::Task<QStringList> URLSafetyValidator::validate(QUrl url, CancellationToken cancellation) const
{
    return validateURL(*this, std::move(url), std::move(cancellation));
}

} // namespace tessary
