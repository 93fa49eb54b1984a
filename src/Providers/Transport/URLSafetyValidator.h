#pragma once

#include "HostResolving.h"

#include <QSet>
#include <QUrl>

#include <memory>

namespace tessary {

// Decides whether a URL that the app did not fix itself (a research endpoint, a redirect, a
// link a provider returned) may be fetched at all: https only, no credentials in the URL,
// no local names, optionally only a fixed set of hosts, and never a host that is or
// resolves to a non-public address. Every refusal is ToolExecutionError::insecureEndpoint,
// whatever rule failed. An immutable value; copies share the resolver.
class URLSafetyValidator {
public:
    // `trustedHosts`, when not empty, are the only hosts that may be contacted; they are kept
    // lower-cased without leading and trailing dots.
    explicit URLSafetyValidator(std::shared_ptr<const HostResolving> resolver, const QSet<QString> &trustedHosts = {});

    const std::shared_ptr<const HostResolving> &resolver() const { return m_resolver; }
    const QSet<QString> &trustedHosts() const { return m_trustedHosts; }

    // The URL's host, lower-cased, when the URL passes every check that needs no name lookup.
    QString validatedHost(const QUrl &url) const;

    // The vetted numeric addresses of the URL's host, sorted in ascending text order: the
    // literal itself when the host is an address, else every address the resolver gives,
    // each of which must be public. Call it, and succeed, before connecting to the URL.
    QCoro::Task<QStringList> validate(QUrl url, CancellationToken cancellation = {}) const;

    // The host without leading and trailing dots, as trusted hosts and origins compare it.
    static QString withoutOuterDots(const QString &host);

private:
    std::shared_ptr<const HostResolving> m_resolver;
    QSet<QString> m_trustedHosts;
};

} // namespace tessary
