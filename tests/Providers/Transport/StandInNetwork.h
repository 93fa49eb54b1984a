#pragma once

// Name resolution and dialling for tests of the pinned transport and the research tools:
// names resolve only as a test says, and connections reach only stand-ins on loopback.

#include "HostResolving.h"
#include "LoopbackServer.h"
#include "NetworkPinnedGatewayTransport.h"
#include "ToolExecutionError.h"

#include <QHash>
#include <QMutex>

#include <memory>

namespace tessary::test {

// Public-looking addresses that the fake resolver hands out for the stand-ins' names. Nothing
// ever connects to them: the dialer below sends each to a stand-in on 127.0.0.1.
inline const QString weatherAddress = QStringLiteral("192.88.99.10");
inline const QString wikipediaAddress = QStringLiteral("192.88.99.11");
inline const QString arxivAddress = QStringLiteral("192.88.99.12");
inline const QString gatewayAddress = QStringLiteral("192.88.99.13");

// A resolver that knows only the names a test gives it. Each name has a list of answers
// used in turn, the last one repeating; a name without answers does not resolve.
class MappedHostResolver final : public HostResolving {
public:
    void answer(const QString &host, const QStringList &addresses) { m_state->answers[host].append(addresses); }
    int lookups(const QString &host) const { return m_state->lookups.value(host); }
    int totalLookups() const
    {
        int total = 0;
        for (int count : std::as_const(m_state->lookups))
            total += count;
        return total;
    }

    QCoro::Task<QStringList> resolve(QString host, CancellationToken cancellation) const override
    {
        return answerFor(m_state, std::move(host), std::move(cancellation));
    }

private:
    struct State {
        QHash<QString, QList<QStringList>> answers;
        QHash<QString, int> lookups;
    };

    static QCoro::Task<QStringList> answerFor(std::shared_ptr<State> state, QString host,
                                              CancellationToken cancellation)
    {
        cancellation.throwIfCancelled();
        const int index = state->lookups[host]++;
        const QList<QStringList> answers = state->answers.value(host);
        if (answers.isEmpty())
            throw ToolExecutionError::hostNotFound();
        co_return answers.value(qMin<qsizetype>(index, answers.size() - 1));
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Sends the pinned transport's connections to stand-ins: each routed address goes to one
// port on 127.0.0.1, whatever port was asked for. Any other address is refused, so the
// fetch fails before a socket exists, and is recorded: a test can show that nothing tried
// to leave the machine.
class LoopbackDialer {
public:
    void route(const QString &address, quint16 port) { m_state->routes.insert(address, port); }

    NetworkPinnedGatewayTransport::Dialer dialer() const
    {
        return [state = m_state](const QHostAddress &address, quint16) {
            const QMutexLocker lock(&state->mutex);
            const auto route = state->routes.constFind(address.toString());
            if (route == state->routes.constEnd()) {
                state->refused.append(address.toString());
                return std::optional<NetworkPinnedGatewayTransport::DialTarget>();
            }
            state->dialled.append(address.toString());
            return std::optional(NetworkPinnedGatewayTransport::DialTarget{QHostAddress::LocalHost, *route});
        };
    }

    QStringList refused() const
    {
        const QMutexLocker lock(&m_state->mutex);
        return m_state->refused;
    }
    QStringList dialled() const
    {
        const QMutexLocker lock(&m_state->mutex);
        return m_state->dialled;
    }

    // A transport that dials through this and trusts the test certificate authority.
    std::shared_ptr<NetworkPinnedGatewayTransport>
    transport(std::chrono::milliseconds idleTimeout = NetworkPinnedGatewayTransport::Configuration().idleTimeout) const
    {
        NetworkPinnedGatewayTransport::Configuration configuration;
        configuration.tls = LoopbackServer::clientConfiguration();
        configuration.dialer = dialer();
        configuration.idleTimeout = idleTimeout;
        return std::make_shared<NetworkPinnedGatewayTransport>(std::move(configuration));
    }

private:
    struct State {
        QMutex mutex;
        QHash<QString, quint16> routes;
        QStringList refused;
        QStringList dialled;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace tessary::test
