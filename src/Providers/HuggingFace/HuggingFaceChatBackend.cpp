#include "HuggingFaceChatBackend.h"

namespace tessary {

QCoro::Task<QList<LocalModel>> HuggingFaceChatBackend::listModels()
{
    // A copy: the work below must not depend on this backend staying alive.
    HuggingFaceAdapter adapter = m_adapter;
    const QList<ModelDescriptor> descriptors = co_await adapter.discoverModels({});
    QList<LocalModel> models;
    for (const ModelDescriptor &descriptor : descriptors) {
        if (descriptor.capabilities.contains(ModelCapability::chat))
            models.append(LocalModel{descriptor.id.modelIdentifier(), std::nullopt});
    }
    co_return models;
}

} // namespace tessary
