#pragma once

#include <QCoro/QCoroTask>

namespace tessary {

// What the application shell asks of the local runtime manager: the bridge's health flag,
// the set-up and stop actions of the menu, and the two steps of health monitoring. The
// runtime manager of the local stack implements it; the shell never reaches further in.
class LocalRuntimeManaging {
public:
    virtual ~LocalRuntimeManaging() = default;

    // The local bridge answered its latest health probe.
    virtual bool bridgeIsUp() const = 0;
    // Installs the bridge runtime when it is missing, else starts the managed bridge;
    // ignored while the manager is busy. Returns at once.
    virtual void setUpLocalRuntime() = 0;
    // Stops the managed bridge; ignored while the manager is busy. Returns at once.
    virtual void stopBridge() = 0;
    // Probes the bridge, Ollama and the speech server; never throws.
    virtual QCoro::Task<> refresh() = 0;
    // Brings an outdated managed bridge up to date when that is safe now; never throws.
    virtual QCoro::Task<> updateOutdatedBridgeIfNeeded() = 0;

protected:
    LocalRuntimeManaging() = default;
};

} // namespace tessary
