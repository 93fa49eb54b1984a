#pragma once

// Adapters, settings and helpers shared by the registry and router tests.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>
#include <QtTest>

#include "LocalCleanupSignal.h"
#include "ModelDescriptor.h"
#include "ProviderAdapter.h"
#include "ProviderError.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsSnapshot.h"

#include <memory>

namespace tessary::test {

inline ModelDescriptor model(ProviderID provider, const QString &identifier, const QString &name,
                             QSet<ModelCapability> capabilities = {ModelCapability::chat},
                             ModelRoutingPolicy routing = ModelRoutingPolicy::direct,
                             std::optional<quint64> memory = std::nullopt)
{
    ModelDescriptor d;
    d.id = ModelID(provider, identifier);
    d.displayName = name;
    d.capabilities = capabilities;
    d.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(capabilities, CapabilityEvidenceSource::liveMetadata);
    d.provenance = CatalogProvenance::live;
    d.routingPolicy = routing;
    d.memoryRequirementBytes = memory;
    return d;
}

inline QStringList ids(const QList<ModelDescriptor> &models)
{
    QStringList out;
    for (const auto &m : models)
        out.append(m.id.rawValue());
    return out;
}

// An adapter whose discovery answers what the test scripts, counts its calls and can be held
// until the test lets it go.
class FakeAdapter final : public ProviderAdapter {
public:
    explicit FakeAdapter(ProviderID provider)
        : ProviderAdapter(tessary::descriptor(provider))
    {}

    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override
    {
        ++discoverCalls;
        lastCancellation = cancellation;
        const QList<ModelDescriptor> answer = discovered;
        const std::exception_ptr error = failure;
        if (held) {
            const LocalCleanupSignal signal = gate;
            co_await signal.wait();
        }
        ++finishedCalls;
        if (error)
            std::rethrow_exception(error);
        co_return answer;
    }

    QList<ModelDescriptor> fallbackModels() const override
    {
        return fallback ? *fallback : ProviderAdapter::fallbackModels();
    }

    // Lets every held discovery finish, and holds the next ones again.
    void releaseDiscoveries()
    {
        const LocalCleanupSignal previous = gate;
        gate = LocalCleanupSignal();
        previous.finish();
    }

    QList<ModelDescriptor> discovered;
    std::exception_ptr failure;
    std::optional<QList<ModelDescriptor>> fallback;
    bool held = false;
    int discoverCalls = 0;
    int finishedCalls = 0;
    CancellationToken lastCancellation;

private:
    LocalCleanupSignal gate;
};

// Every provider enabled, consented and holding a key, with a valid custom server URL,
// unless a test says otherwise.
inline ProviderSettingsSnapshot everythingUsable()
{
    ProviderSettingsSnapshot s;
    for (ProviderID p : allCases<ProviderID>()) {
        s.enabledProviders.insert(p);
        s.credentialProviders.insert(p);
        s.dataSharingAuthorizedProviders.insert(p);
    }
    s.openAICompatibleBaseURL = QStringLiteral("http://127.0.0.1:8080/v1");
    return s;
}

struct Settings {
    ProviderSettingsSnapshot snapshot = everythingUsable();
    ProviderRegistry::SettingsProvider provider()
    {
        // An explicit copy: g++ 12 moves from a captured member named in co_return.
        return [this]() -> QCoro::Task<ProviderSettingsSnapshot> { co_return ProviderSettingsSnapshot(snapshot); };
    }
};

// Runs a coroutine to its end and gives back its value or its error's kind and text.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    bool cancelled() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const CancelledError &) {
            return true;
        } catch (...) {
        }
        return false;
    }
    QString errorText() const { return error ? errorMessage(error) : QString(); }
};

// Starts `task` now and records its end in `out`, which must outlive it.
template <class T>
QCoro::Task<> record(QCoro::Task<T> task, Outcome<T> *out, bool *done)
{
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    *done = true;
}

template <class T>
Outcome<T> run(QCoro::Task<T> task)
{
    Outcome<T> out;
    bool done = false;
    auto runner = record(std::move(task), &out, &done);
    QCoro::waitFor(runner);
    return out;
}

} // namespace tessary::test
