#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "StackHealth.h"

#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

namespace tessary {

class KelvoHTTPClient;
class ManagedProcessLaunching;

// Where the three local services listen.
struct LocalServiceEndpoints {
    QUrl bridge = QUrl(QStringLiteral("http://127.0.0.1:5300"));
    QUrl ollama = QUrl(QStringLiteral("http://127.0.0.1:11434"));
    QUrl speech = QUrl(QStringLiteral("http://127.0.0.1:5301"));
};

// How the app asks the local services whether they are up: four GET probes on loopback, in
// parallel, each bounded by its own time-out. Also carries the process launcher of the local
// stack and forwards the Unload command. A value: copies share the client and the launcher.
class StackService {
public:
    using Endpoints = LocalServiceEndpoints;
    static constexpr std::chrono::seconds probeTimeout{2};

    StackService(std::shared_ptr<KelvoHTTPClient> session, std::shared_ptr<ManagedProcessLaunching> launcher,
                 Endpoints endpoints = {});

    const std::shared_ptr<KelvoHTTPClient> &session() const { return m_session; }
    const std::shared_ptr<ManagedProcessLaunching> &launcher() const { return m_launcher; }
    const Endpoints &endpoints() const { return m_endpoints; }

    // Never throws: a probe that fails, times out, is cancelled or answers outside 200–299
    // counts as a service that did not answer. The stack root decides the image flag only.
    QCoro::Task<StackHealth> checkHealth(QUrl stackRoot, CancellationToken cancellation = {}) const;

    // Unloads every model Ollama holds in memory and waits until it lists none of them; the
    // names unloaded, sorted. Throws the reclaimer's errors unchanged.
    QCoro::Task<QStringList> unloadResidentModels() const;

private:
    // The body of a 2xx reply; none when the probe did not answer.
    QCoro::Task<std::optional<QByteArray>> fetchProbe(QUrl url, CancellationToken cancellation) const;

    std::shared_ptr<KelvoHTTPClient> m_session;
    std::shared_ptr<ManagedProcessLaunching> m_launcher;
    Endpoints m_endpoints;
};

} // namespace tessary
