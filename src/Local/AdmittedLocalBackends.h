#pragma once

#include "AsyncClock.h"
#include "LocalAdmissionWrapping.h"

#include <memory>

namespace tessary {

class LocalImageAdmissionRecovery;

// The router's admission wrapper: local backends come out as admitted chat and image
// backends sharing the process's one gate, its clock and the keeper of unconfirmed image
// stops.
class AdmittedLocalBackends final : public LocalAdmissionWrapping {
public:
    // `clock` must outlive every stream.
    AdmittedLocalBackends(std::shared_ptr<LocalImageAdmissionRecovery> recovery,
                          AsyncClock &clock = SystemClock::shared());

    std::shared_ptr<ToolSupportingInferenceBackend>
    admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend> backend,
                        std::shared_ptr<TessaryAdmission> admission, std::optional<quint64> requiredBytes,
                        SystemResourceSource resources, std::shared_ptr<IdleModelReclaiming> reclaimer, bool loadAnyway,
                        bool checksMemory) override;

    std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating> backend,
                                                          std::shared_ptr<TessaryAdmission> admission,
                                                          SystemResourceSource resources, ModelDescriptor resolvedModel,
                                                          std::shared_ptr<IdleModelReclaiming> reclaimer) override;

private:
    std::shared_ptr<LocalImageAdmissionRecovery> m_recovery;
    AsyncClock *m_clock;
};

} // namespace tessary
