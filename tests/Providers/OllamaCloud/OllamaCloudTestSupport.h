#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "LoopbackServer.h"
#include "OllamaCloudChatBackend.h"
#include "ProviderHTTPTransport.h"

#include <QList>

#include <memory>
#include <optional>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString ollamaKey = QStringLiteral("ollama-test-key-0123456789abcdef");

// A streamed chat reply as Ollama sends it: one JSON object per line, chunked. The body is cut
// every `cut` bytes wherever that falls (inside a line, a line end or a multi-byte character),
// as real servers and proxies cut it; 0 sends one chunk per line.
inline LoopbackReply ndjsonReply(const QList<QByteArray> &lines, qsizetype cut = 0,
                                 QByteArray lineEnd = QByteArrayLiteral("\n"))
{
    LoopbackReply reply(200);
    reply.header("Content-Type", "application/x-ndjson").chunked();
    if (cut <= 0) {
        for (const QByteArray &line : lines)
            reply.part(line + lineEnd);
        return reply;
    }
    QByteArray body;
    for (const QByteArray &line : lines)
        body += line + lineEnd;
    for (qsizetype at = 0; at < body.size(); at += cut)
        reply.part(body.mid(at, cut));
    return reply;
}

// Ollama Cloud as served by a TLS stand-in on 127.0.0.1, trusted through the test authority.
struct OllamaCloudStandIn {
    LoopbackServer server{LoopbackServer::Tls::trusted};
    std::shared_ptr<std::optional<QString>> storedKey = std::make_shared<std::optional<QString>>(ollamaKey);
    std::unique_ptr<OllamaCloudChatBackend> backend;

    OllamaCloudStandIn()
    {
        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        OllamaCloudAdapter::Configuration configuration;
        configuration.transport = std::make_shared<ProviderHTTPTransport>(tls);
        // QCoro moves out of a non-const lvalue given to co_return: return a copy.
        configuration.credential = [key = storedKey]() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(*key);
        };
        configuration.origin = server.origin();
        backend = std::make_unique<OllamaCloudChatBackend>(OllamaCloudAdapter(std::move(configuration)));
    }

    const OllamaCloudAdapter &adapter() const { return backend->adapter(); }
};

} // namespace tessary::test
