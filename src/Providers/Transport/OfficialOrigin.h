#pragma once

#include <QString>
#include <QUrl>

namespace tessary {

// The one origin a provider request may talk to: lower-case scheme ("https", or "http" to a
// local host when allowed), lower-case host and effective port. Used by the transport only.
struct OfficialOrigin {
    QString scheme;
    QString host;
    int port = 0;

    // The origin of a policy URL (its path is ignored); throws
    // ProviderTransportError::insecureEndpoint for anything but an exact secure origin.
    static OfficialOrigin fromPolicy(const QUrl &url, bool allowCleartextLocalOrigin);

    // Same scheme, no user information, same host and same effective port.
    bool matches(const QUrl &url) const;
    // Throws ProviderTransportError::insecureEndpoint when `url` does not match.
    void check(const QUrl &url) const;

    friend bool operator==(const OfficialOrigin &, const OfficialOrigin &) = default;
};

} // namespace tessary
