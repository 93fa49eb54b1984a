#include "AdmittedLocalBackends.h"

#include "AdmittedLocalChatBackend.h"
#include "AdmittedLocalImageBackend.h"

namespace tessary {

AdmittedLocalBackends::AdmittedLocalBackends(std::shared_ptr<LocalImageAdmissionRecovery> recovery, AsyncClock &clock)
    : m_recovery(std::move(recovery))
    , m_clock(&clock)
{}

std::shared_ptr<ToolSupportingInferenceBackend> AdmittedLocalBackends::admittedChatBackend(
    std::shared_ptr<ToolSupportingInferenceBackend> backend, std::shared_ptr<TessaryAdmission> admission,
    std::optional<quint64> requiredBytes, SystemResourceSource resources,
    std::shared_ptr<IdleModelReclaiming> reclaimer, bool loadAnyway, bool checksMemory)
{
    AdmittedLocalChatBackend::Configuration configuration;
    configuration.backend = std::move(backend);
    configuration.environment = {std::move(admission), std::move(resources), std::move(reclaimer), m_clock, m_recovery};
    configuration.requiredBytes = requiredBytes;
    configuration.loadAnyway = loadAnyway;
    configuration.checksMemory = checksMemory;
    return std::make_shared<AdmittedLocalChatBackend>(std::move(configuration));
}

std::shared_ptr<ImageGenerating> AdmittedLocalBackends::admittedImageBackend(
    std::shared_ptr<ImageGenerating> backend, std::shared_ptr<TessaryAdmission> admission,
    SystemResourceSource resources, ModelDescriptor resolvedModel, std::shared_ptr<IdleModelReclaiming> reclaimer)
{
    AdmittedLocalImageBackend::Configuration configuration;
    configuration.backend = std::move(backend);
    configuration.environment = {std::move(admission), std::move(resources), std::move(reclaimer), m_clock, m_recovery};
    configuration.resolvedModel = std::move(resolvedModel);
    return std::make_shared<AdmittedLocalImageBackend>(std::move(configuration));
}

} // namespace tessary
