#pragma once

#include "ProviderID.h"

#include <QUrl>

namespace tessary {

// How one buffered provider request may be answered.
struct ResponsePolicy {
    // Named in errors.
    ProviderID provider{};
    // Its scheme, host and port are the one origin the request and its redirects may use.
    QUrl officialOrigin;
    // The most response bytes that may be read, an error body included. Below 1 refuses.
    qint64 maximumResponseBytes = 0;
    // Plain http, only to a host on this computer or the local network.
    bool allowCleartextLocalOrigin = false;
    // A reply outside 200 ... 299 is answered like any other, its status in the response, for
    // a protocol that says in its body why it refused; otherwise it is ProviderTransportError::http.
    bool answersEveryStatus = false;

    friend bool operator==(const ResponsePolicy &, const ResponsePolicy &) = default;
};

} // namespace tessary
