/*
 * Offers one fixed model or none, depending on a probe that returns a reason when the runtime
 * cannot be used. Discovery and the fallback list each call the probe anew, so a changed answer
 * takes effect without a new adapter. Discovery fails with the reason; the fallback list is just
 * empty.
 */
#include "LocalMLXAdapter.h"

#include "ApplicationSupportDirectory.h"
#include "CuratedModelCatalog.h"
#include "OwnedMLXConfiguration.h"
#include "ProviderError.h"
#include "RuntimeLocations.h"

namespace tessary {

namespace {

// As a coroutine it stores the exception in the task, so the caller meets the error on awaiting
// it.
QCoro::Task<QList<ModelDescriptor>> pilotModels(std::optional<QString> unavailable)
{
    if (unavailable)
        throw ProviderError::providerMessage(ProviderID::localMLX, RedactedProviderMessage(*unavailable));
    co_return QList<ModelDescriptor>{LocalMLXAdapter::pilotDescriptor()};
}

} // namespace

LocalMLXAdapter::LocalMLXAdapter()
    : LocalMLXAdapter(installedRuntimeProbe(applicationSupportDirectory(), applicationResourceFolders()))
{}

LocalMLXAdapter::LocalMLXAdapter(RuntimeProbe runtime)
    : ProviderAdapter(tessary::descriptor(ProviderID::localMLX))
    , m_runtime(std::move(runtime))
{}

QCoro::Task<QList<ModelDescriptor>> LocalMLXAdapter::discoverModels(CancellationToken)
{
    // The probe runs during this call, and the task does not use the adapter afterwards.
    return pilotModels(m_runtime());
}

QList<ModelDescriptor> LocalMLXAdapter::fallbackModels() const
{
    // Pickers list the catalogue: a model that cannot run here is not offered.
    if (m_runtime())
        return {};
    return {pilotDescriptor()};
}

const ModelDescriptor &LocalMLXAdapter::pilotDescriptor()
{
    return localMLXModel();
}

QString LocalMLXAdapter::pilotModel()
{
    return pilotDescriptor().id.modelIdentifier();
}

LocalMLXAdapter::RuntimeProbe LocalMLXAdapter::installedRuntimeProbe(QUrl applicationFolder,
                                                                     QStringList resourceFolders)
{
    // Captures copies of both folders, so the probe does not depend on its maker. When both parts
    // are missing, the supervisor's message is the one reported.
    return [applicationFolder, resourceFolders]() -> std::optional<QString> {
        if (!OwnedMLXLocations::supervisor(resourceFolders))
            return QStringLiteral("This build is missing its managed MLX supervisor.");
        if (!isExecutableFile(OwnedMLXLocations::python(OwnedMLXWorkerKind::text, applicationFolder).toLocalFile()))
            return QStringLiteral("The managed MLX runtime is not installed on this computer.");
        return std::nullopt;
    };
}

} // namespace tessary
