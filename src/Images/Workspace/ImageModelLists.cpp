// The image workspace's model lists: the image models, the vision models and the prompt
// writers, from the providers or from the bridge, and the refreshes after a local download
// and after a provider was allowed to describe pictures.

#include "ImageGenerationViewModel.h"
#include "ImageModelOrdering.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "TessaryError.h"

namespace tessary {

namespace {

const QString &noCompatibleModels()
{
    static const QString text = QStringLiteral("No compatible models available");
    return text;
}

const QString &localImagesExplanation()
{
    static const QString text =
        QStringLiteral("Start Kelvo with a local image runtime; no Hugging Face API key is required");
    return text;
}

QSet<ProviderID> availableIn(const QList<ProviderWorkspaceAvailability> &availability)
{
    QSet<ProviderID> out;
    for (const ProviderWorkspaceAvailability &entry : availability) {
        if (entry.isAvailable)
            out.insert(entry.providerID);
    }
    return out;
}

QList<ModelDescriptor> ofProviders(const QList<ModelDescriptor> &models, const QSet<ProviderID> &providers)
{
    QList<ModelDescriptor> out;
    for (const ModelDescriptor &model : models) {
        if (providers.contains(model.id.providerID()))
            out.append(model);
    }
    return out;
}

bool lists(const QList<ModelDescriptor> &models, const ModelID &id)
{
    return std::any_of(models.begin(), models.end(), [&](const ModelDescriptor &m) { return m.id == id; });
}

} // namespace

bool ImageGenerationViewModel::hasProviderAccess() const
{
    return m_configuration.providerRegistry && m_configuration.providerSettings;
}

QCoro::Task<> ImageGenerationViewModel::refreshModels()
{
    restoreHistory();
    const std::int64_t epoch = m_refreshEpoch + 1;
    setRefreshEpoch(epoch);
    if (hasProviderAccess())
        co_await refreshFromProviders(epoch);
    else
        co_await refreshFromBridge(epoch);
}

QCoro::Task<> ImageGenerationViewModel::refreshFromProviders(std::int64_t epoch)
{
    QPointer<ImageGenerationViewModel> self(this);
    const std::shared_ptr<ProviderRegistry> registry = m_configuration.providerRegistry;
    const QPointer<ProviderSettingsStore> settings = m_configuration.providerSettings;
    const auto stale = [&] { return !self || self->m_refreshEpoch != epoch; };

    const QList<ModelDescriptor> imageModels = co_await registry->availableModels(ModelCapability::images);
    if (stale())
        co_return;
    const QList<ModelDescriptor> visionCandidates = co_await registry->availableModels(ModelCapability::vision);
    if (stale())
        co_return;
    const QList<ModelDescriptor> chatCandidates = co_await registry->availableModels(ModelCapability::chat);
    if (stale() || !settings)
        co_return;
    const ProviderSettingsSnapshot snapshot = co_await settings->snapshot();
    if (stale())
        co_return;

    // Nothing below suspends: no user action can come between the lists and the selection.
    const QList<ProviderID> &providers = m_configuration.availableProviders;
    QList<ProviderWorkspaceAvailability> availability =
        ProviderWorkspaceAvailability::evaluate(ModelCapability::images, snapshot, imageModels, providers);
    if (providers.contains(ProviderID::localKelvo)) {
        bool hasLocalEntry = false;
        for (ProviderWorkspaceAvailability &entry : availability) {
            if (entry.providerID != ProviderID::localKelvo)
                continue;
            hasLocalEntry = true;
            if (!entry.isAvailable && entry.explanation == noCompatibleModels())
                entry.explanation = localImagesExplanation();
        }
        if (!hasLocalEntry)
            availability.append({ProviderID::localKelvo, false, localImagesExplanation()});
    }
    setProviderModels(ofProviders(imageModels, availableIn(availability)));
    setProviderAvailability(availability);
    if (m_localRefreshAwaitedAfterEpoch < epoch)
        setLocalModelAwaitingRefresh(std::nullopt);

    const QList<ProviderWorkspaceAvailability> visionAvailability =
        ProviderWorkspaceAvailability::evaluate(ModelCapability::vision, snapshot, visionCandidates, providers);
    setVisionModels(orderedCloudFirst(ofProviders(visionCandidates, availableIn(visionAvailability))));
    QList<ProviderID> awaitingPermission;
    for (const ProviderWorkspaceAvailability &entry : visionAvailability) {
        if (!isOnDevice(entry.providerID) && snapshot.credentialProviders.contains(entry.providerID)
            && !snapshot.enabledProviders.contains(entry.providerID))
            awaitingPermission.append(entry.providerID);
    }
    setVisionProvidersAwaitingPermission(awaitingPermission);
    updateVisionSelection(snapshot.selectedVisionModel);
    updatePromptWriterModels(chatCandidates, snapshot);
    // With provider access, bridge models come as local provider descriptors.
    setModels({});

    // The selection, the form and the error line stay as they are while a batch runs.
    if (m_isGenerating)
        co_return;
    chooseImageModelAfterProviderRefresh(snapshot);
}

QCoro::Task<> ImageGenerationViewModel::refreshFromBridge(std::int64_t epoch)
{
    QPointer<ImageGenerationViewModel> self(this);
    const std::shared_ptr<KelvoImageJobServing> service = m_configuration.service;
    QList<ImageModel> received;
    std::exception_ptr failure;
    try {
        received = co_await service->models();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_refreshEpoch != epoch)
        co_return;
    if (failure) {
        setModels({});
        if (m_localRefreshAwaitedAfterEpoch < epoch)
            setLocalModelAwaitingRefresh(std::nullopt);
        setErrorMessage(tessary::errorMessage(failure));
        co_return;
    }
    setModels(received);
    if (m_localRefreshAwaitedAfterEpoch < epoch)
        setLocalModelAwaitingRefresh(std::nullopt);
    if (m_isGenerating)
        co_return;
    if (m_models.isEmpty())
        setSelectedModelID(QString());
    else if (!bridgeModel(m_selectedModelID))
        setSelectedModelID(m_models.first().id);
    applySelectionDefaults();
    clearStaleGenerationFailure(true);
    if (!m_generationDidFail)
        setErrorMessage(std::nullopt);
}

void ImageGenerationViewModel::updateVisionSelection(const std::optional<ModelID> &storedDefault)
{
    if (m_pendingVisionProvider) {
        const ProviderID pending = *m_pendingVisionProvider;
        for (const ModelDescriptor &model : std::as_const(m_visionModels)) {
            if (model.id.providerID() != pending)
                continue;
            const ModelID chosen = model.id;
            setPendingVisionProvider(std::nullopt);
            setSelectedVisionModelID(chosen);
            if (m_configuration.providerSettings)
                m_configuration.providerSettings->setSelectedVisionModel(chosen);
            return;
        }
    }
    if (storedDefault && lists(m_visionModels, *storedDefault)) {
        setSelectedVisionModelID(storedDefault);
        return;
    }
    if (m_selectedVisionModelID && lists(m_visionModels, *m_selectedVisionModelID))
        return;
    setSelectedVisionModelID(m_visionModels.isEmpty() ? std::nullopt : std::optional(m_visionModels.first().id));
}

void ImageGenerationViewModel::updatePromptWriterModels(const QList<ModelDescriptor> &chatCandidates,
                                                        const ProviderSettingsSnapshot &snapshot)
{
    const QSet<ProviderID> available = availableIn(ProviderWorkspaceAvailability::evaluate(
        ModelCapability::chat, snapshot, chatCandidates, m_configuration.availableProviders));
    QList<ModelDescriptor> candidates;
    for (const ModelDescriptor &model : chatCandidates) {
        if (!available.contains(model.id.providerID()))
            continue;
        // A model only a live list offers is a writer only when the user chose it.
        if (model.provenance == CatalogProvenance::live && model.id != snapshot.selectedPromptModel
            && model.id != snapshot.selectedChatModel)
            continue;
        candidates.append(model);
    }
    const QList<ModelDescriptor> writers = orderedLocalFirst(orderedCloudFirst(candidates));
    setPromptWriterModels(writers);
    setSelectedPromptWriterID(
        preferredPromptWriterID(writers, snapshot.selectedPromptModel, snapshot.selectedChatModel));
}

QCoro::Task<> ImageGenerationViewModel::refreshAfterLocalDownload(QString modelID)
{
    QPointer<ImageGenerationViewModel> self(this);
    setLocalModelAwaitingRefresh(modelID);
    setLocalRefreshAwaitedAfterEpoch(m_refreshEpoch);
    bool movedToChecking = false;
    if (m_browserDownload && m_browserDownload->model.modelIdentifier() == modelID
        && m_browserDownload->phase == BrowserDownloadPhase::downloading) {
        updateBrowserDownload([](BrowserDownload &download) { download.phase = BrowserDownloadPhase::checking; });
        movedToChecking = true;
    }
    if (const std::shared_ptr<ProviderRegistry> registry = m_configuration.providerRegistry) {
        try {
            co_await registry->refreshModels(ProviderID::localKelvo);
        } catch (...) {
            // The refresh below shows what the registry has; a failed discovery says nothing more.
        }
        if (!self)
            co_return;
    }
    co_await refreshModels();
    if (!self || !movedToChecking)
        co_return;
    if (m_browserDownload && m_browserDownload->model.modelIdentifier() == modelID
        && m_browserDownload->phase == BrowserDownloadPhase::checking) {
        updateBrowserDownload([](BrowserDownload &download) { download.phase = BrowserDownloadPhase::ended; });
        adoptFinishedBrowserDownload();
    }
}

QCoro::Task<> ImageGenerationViewModel::allowVisionProvider(ProviderID provider)
{
    QPointer<ImageGenerationViewModel> self(this);
    setPendingVisionProvider(provider);
    std::exception_ptr loadFailure;
    if (const std::shared_ptr<ProviderRegistry> registry = m_configuration.providerRegistry) {
        try {
            co_await registry->refreshModels(provider);
        } catch (...) {
            loadFailure = std::current_exception();
        }
        if (!self)
            co_return;
    }
    co_await refreshModels();
    if (!self || m_pendingVisionProvider != provider)
        co_return;
    setPendingVisionProvider(std::nullopt);
    setRecreationAnalysisError(loadFailure ? modelLoadFailureText(provider, loadFailure)
                                           : displayName(provider)
                                                 + QStringLiteral(" has no image-analysis models available."));
}

void ImageGenerationViewModel::choosePromptWriter(const std::optional<ModelID> &model)
{
    setSelectedPromptWriterID(model);
    // The settings store a model of a provider the build does not offer as none.
    if (m_configuration.providerSettings)
        m_configuration.providerSettings->setSelectedPromptModel(model);
}

void ImageGenerationViewModel::chooseVisionModel(const std::optional<ModelID> &model)
{
    setSelectedVisionModelID(model);
    if (m_configuration.providerSettings)
        m_configuration.providerSettings->setSelectedVisionModel(model);
}

} // namespace tessary
