#pragma once

#include "HTTPHead.h"

#include <QByteArrayList>

#include <chrono>
#include <functional>

namespace tessary {

class HTTPExchange;

// What a listener accepts, and the handler of what it accepted.
struct HTTPServerPolicy {
    // The Host values a request must carry (compared case-insensitively); empty accepts any.
    // A listener fills in its own loopback address and port when this is empty and
    // `requireOwnHost` is set.
    QByteArrayList allowedHosts;
    bool requireOwnHost = true;
    // Refuse any request that carries a browser's Origin header: a web page can reach a
    // loopback port, but never without saying where it comes from.
    bool refuseBrowserRequests = true;
    // The most body bytes a request may carry, given its head.
    std::function<qint64(const HTTPHead &)> bodyLimit = [](const HTTPHead &) { return qint64(0); };
    qsizetype maximumHeadBytes = 16'384;
    int maximumHeaderCount = 100;
    int maximumConnections = 64;
    // A request's head and body must keep arriving; an idle connection is closed.
    std::chrono::milliseconds readTimeout{30'000};
    std::chrono::milliseconds keepAliveTimeout{60'000};
    // Called once per complete, admitted request.
    std::function<void(HTTPExchange *)> handler;
};

} // namespace tessary
