#pragma once

#include "Cancellation.h"
#include "ModelDescriptor.h"
#include "ProviderDescriptor.h"

#include <QCoro/QCoroTask>
#include <QList>

namespace tessary {

// How a provider offers its models. Every provider has one adapter; the registry keys them
// by the id of their descriptor.
class ProviderAdapter {
public:
    explicit ProviderAdapter(ProviderDescriptor descriptor)
        : m_descriptor(std::move(descriptor))
    {}
    virtual ~ProviderAdapter();

    const ProviderDescriptor &descriptor() const { return m_descriptor; }

    // The provider's current models from its live sources; fails with the adapter's error.
    // Cancelling stops the request (a discovery is shared by several callers, so it gets a
    // token of its own rather than any one caller's).
    virtual QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) = 0;

    // The models to show when discovery is not possible or failed: by default the provider's
    // curated list marked as fallback.
    virtual QList<ModelDescriptor> fallbackModels() const;

protected:
    ProviderAdapter(const ProviderAdapter &) = default;
    ProviderAdapter &operator=(const ProviderAdapter &) = default;

private:
    ProviderDescriptor m_descriptor;
};

} // namespace tessary
