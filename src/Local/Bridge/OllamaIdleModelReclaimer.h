#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "IdleModelReclaiming.h"

#include <QUrl>

#include <memory>

namespace tessary {

class KelvoHTTPClient;

// Frees memory held by idle Ollama models: before a local load, through the local bridge
// (which knows the models it uses itself); for the Unload command, straight to Ollama, then
// watching Ollama's list until the unloaded models are gone.
class OllamaIdleModelReclaimer final : public IdleModelReclaiming {
public:
    struct Configuration {
        QUrl baseURL = QUrl(QStringLiteral("http://127.0.0.1:11434"));
        QUrl bridgeURL = QUrl(QStringLiteral("http://127.0.0.1:5300"));
        std::shared_ptr<KelvoHTTPClient> session;
        // How long an unload may take to show in Ollama's list; also sets the release time-out.
        Duration settle = std::chrono::seconds(10);
        Duration interval = std::chrono::milliseconds(250);
        Duration memoryWait = std::chrono::seconds(3);
        // The continuous clock of the unload's deadline and pauses.
        AsyncClock *clock = &SystemClock::shared();
    };

    struct Resident {
        QString name;
        std::optional<QString> model;
        std::optional<std::int64_t> size;
        std::optional<std::int64_t> sizeVRAM;
    };

    explicit OllamaIdleModelReclaimer(Configuration configuration);

    QCoro::Task<std::optional<Result>> reclaimIdleModels(std::optional<QString> keep) override;
    Duration memoryWait() const override { return m_configuration->memoryWait; }
    Duration interval() const override { return m_configuration->interval; }

    // Unloads every resident model and waits until Ollama no longer lists them; the names
    // unloaded, sorted. Throws InferenceError::server with the reason, or CancelledError.
    QCoro::Task<QStringList> unloadResidentModels(CancellationToken cancellation = {});
    // The models Ollama holds in memory; absent when the list cannot be had.
    QCoro::Task<std::optional<QList<Resident>>> residentModels(CancellationToken cancellation = {});
    // True when Ollama acknowledged the unload.
    QCoro::Task<bool> unloadModel(QString name, CancellationToken cancellation = {});

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
