#pragma once

#include "HTTPHead.h"

#include <QByteArrayList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessary {

class HTTPExchange;

// The request body bytes that all connections of a listener may hold at once. Bytes are
// reserved as a request sends them (never for what it only announces) and released once its
// exchange is gone. A large body (more than `smallBodyBytes`) may only use what the small ones
// leave free of `keptForSmallBodies`, so uploads in progress never starve a short request. A
// connection that finds no room waits for it: it reads nothing more until bytes are released.
class HTTPBodyBudget {
public:
    static constexpr qint64 smallBodyBytes = 1'048'576;

    explicit HTTPBodyBudget(qint64 limit, std::optional<qint64> keptForSmallBodies = std::nullopt)
        : m_limit(limit)
        , m_kept(std::clamp<qint64>(keptForSmallBodies.value_or(limit / 4), 0, limit))
    {}

    // The bytes a body may still reserve now.
    qint64 room(bool large) const
    {
        qint64 free = m_limit - m_used;
        if (large)
            free = std::min(free, m_limit - m_kept - m_usedLarge);
        return std::max<qint64>(free, 0);
    }
    // False, reserving nothing, when the bytes do not fit.
    bool reserve(qint64 bytes, bool large = false)
    {
        if (bytes > room(large))
            return false;
        m_used += bytes;
        if (large)
            m_usedLarge += bytes;
        return true;
    }
    void release(qint64 bytes, bool large = false)
    {
        m_used -= std::min(bytes, m_used);
        if (large)
            m_usedLarge -= std::min(bytes, m_usedLarge);
        // Whoever waits for room tries again; each waiter is told once.
        for (std::function<void()> &waiter : std::exchange(m_waiters, {}))
            waiter();
    }
    // `retry` runs at the next release.
    void whenReleased(std::function<void()> retry) { m_waiters.push_back(std::move(retry)); }
    qint64 inUse() const { return m_used; }
    qint64 limit() const { return m_limit; }

private:
    qint64 m_limit;
    qint64 m_kept;
    qint64 m_used = 0;
    qint64 m_usedLarge = 0;
    std::vector<std::function<void()>> m_waiters;
};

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
    // Shared by every connection; a request that does not fit is refused as busy.
    std::shared_ptr<HTTPBodyBudget> bodyBudget = std::make_shared<HTTPBodyBudget>(67'108'864);
    qsizetype maximumHeadBytes = 16'384;
    int maximumHeaderCount = 100;
    int maximumConnections = 64;
    // A connection that finds every place taken waits for one while it sends its head, for
    // `promptHeadTimeout` at most (a client that means it sends its head at once), up to
    // `waitingConnections` of them (the oldest waiting gives way to a new one). Once its head
    // is in, it takes the place of a connection that has sent nothing of a request, else of
    // one whose head has taken longer than `promptHeadTimeout` so far (the longest first): a
    // client that trickles its head holds no place against one that sends a whole request.
    std::chrono::milliseconds promptHeadTimeout{2'000};
    int waitingConnections = 64;
    // Places beyond the limit, each for one request that `servesWhenFull` admits, so a full
    // listener still answers those (a health check) while every other place does work.
    int reservedConnections = 8;
    std::function<bool(const HTTPHead &)> servesWhenFull = [](const HTTPHead &) { return false; };
    // Deadlines, never restarted by a byte that arrives: a request's head must be complete
    // within `headTimeout` of its first byte (of the connection, for its first request),
    // and its body within `bodyTimeout` of the head. A client that trickles is cut off.
    std::chrono::milliseconds headTimeout{10'000};
    std::chrono::milliseconds bodyTimeout{60'000};
    // How long a connection may wait idle for its next request.
    std::chrono::milliseconds keepAliveTimeout{60'000};
    // Called once per complete, admitted request.
    std::function<void(HTTPExchange *)> handler;
};

} // namespace tessary
