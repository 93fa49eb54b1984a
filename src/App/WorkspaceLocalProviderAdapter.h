#pragma once

#include <QCoro/QCoroTask>

#include "InferenceBackend.h"
#include "ProviderAdapter.h"

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// The local bridge's entry in the provider registry. It asks the bridge for its chat models
// and its image models at once, so one provider carries both. A list that fails is left out
// rather than failing the whole: only when nothing at all came back and a list failed is the
// bridge reported unavailable.
class WorkspaceLocalProviderAdapter final : public ProviderAdapter {
public:
    using ModelSource = std::function<QCoro::Task<QList<ModelDescriptor>>()>;

    // `bridgeChatModels` is the bridge chat client's own descriptor list; when it is absent,
    // `chat`'s model names are turned into descriptors. Without `imageModels` the image list
    // counts as failed.
    WorkspaceLocalProviderAdapter(std::shared_ptr<InferenceBackend> chat, ModelSource bridgeChatModels,
                                  ModelSource imageModels);

    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

    // The descriptor of a model name a non-bridge chat backend lists: "localKelvo:" + name,
    // shown without ":latest", chat and tools.
    static ModelDescriptor descriptorForLocalModel(const LocalModel &model);

private:
    std::shared_ptr<InferenceBackend> m_chat;
    ModelSource m_bridgeChatModels;
    ModelSource m_imageModels;
};

// Whether a model identity is served by the local bridge: no identity at all, or one of the
// bridge's own.
bool isBridgeModel(const std::optional<ModelID> &model);

// The work a workspace is doing on the local bridge right now, as the runtime manager asks
// before it updates an outdated bridge on its own. A workspace that is gone counts as idle.
struct LocalBridgeWork {
    struct Images {
        bool isGenerating = false;
        std::optional<ModelID> selectedModel;
    };
    struct Stories {
        bool isGeneratingTurn = false;
        bool isGeneratingIllustration = false;
        std::optional<ModelID> textModel;
        std::optional<ModelID> imageModel;
    };

    static bool isActive(const std::optional<Images> &images, const std::optional<Stories> &stories);
};

} // namespace tessary
