/*
 * Collects the hosts of the configured endpoints into one set for the URL checks.
 */
#include "RemoteToolConfiguration.h"

namespace tessary {

QSet<QString> RemoteToolConfiguration::trustedHosts() const
{
    QSet<QString> hosts;
    const auto add = [&hosts](const QUrl &endpoint) {
        // An endpoint without a host adds nothing, and endpoints sharing a host give one entry.
        const QString host = endpoint.host(QUrl::FullyEncoded).toLower();
        if (!host.isEmpty())
            hosts.insert(host);
    };
    add(weatherEndpoint);
    add(wikipediaEndpoint);
    add(arxivEndpoint);
    if (webSearchEndpoint)
        add(*webSearchEndpoint);
    return hosts;
}

} // namespace tessary
