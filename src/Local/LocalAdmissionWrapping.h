#pragma once

#include "ModelDescriptor.h"
#include "SystemResourceSnapshot.h"

#include <memory>
#include <optional>

namespace tessary {

class IdleModelReclaiming;
class ImageGenerating;
class TessaryAdmission;
class ToolSupportingInferenceBackend;

// Puts a local backend behind admission: every stream it starts is admitted at the gate
// (memory checked, idle models reclaimed when that helps) and releases the lease only once
// its cleanup is confirmed. The router hands local backends out only through this.
class LocalAdmissionWrapping {
public:
    virtual ~LocalAdmissionWrapping() = default;

    // `requiredBytes` is the descriptor's memory requirement, used when the backend cannot
    // report one; `loadAnyway` is the user's choice for this request. Without `checksMemory`
    // the streams are admitted without a memory check (the router judged memory already).
    virtual std::shared_ptr<ToolSupportingInferenceBackend>
    admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend> backend,
                        std::shared_ptr<TessaryAdmission> admission, std::optional<quint64> requiredBytes,
                        SystemResourceSource resources, std::shared_ptr<IdleModelReclaiming> reclaimer, bool loadAnyway,
                        bool checksMemory) = 0;

    // `resolvedModel` is the descriptor the router resolved; each request's estimate comes
    // from it.
    virtual std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating> backend,
                                                                  std::shared_ptr<TessaryAdmission> admission,
                                                                  SystemResourceSource resources,
                                                                  ModelDescriptor resolvedModel,
                                                                  std::shared_ptr<IdleModelReclaiming> reclaimer) = 0;
};

} // namespace tessary
