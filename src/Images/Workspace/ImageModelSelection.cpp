// The image workspace's one selected model: the fallback order after a refresh, the picker,
// the model browser, the model's defaults applied once per selection, the form kept within
// the model's limits, and the failure of a batch cleared once its cause has gone.

#include "ImageGenerationViewModel.h"
#include "ImageModelOrdering.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"

#include <algorithm>

namespace tessary {

namespace {

constexpr double guidanceWithoutSupport = 3.0;

std::optional<ModelID> currentDefaultImageModel(const ProviderSettingsStore *settings)
{
    return settings ? settings->selectedImageModel() : std::nullopt;
}

} // namespace

const ImageModel *ImageGenerationViewModel::bridgeModel(const QString &id) const
{
    for (const ImageModel &model : m_models) {
        if (model.id == id)
            return &model;
    }
    return nullptr;
}

const ImageModel *ImageGenerationViewModel::localModel() const
{
    return bridgeModel(m_selectedModelID);
}

void ImageGenerationViewModel::chooseImageModelAfterProviderRefresh(const ProviderSettingsSnapshot &snapshot)
{
    const auto listed = [this](const ModelID &id) {
        return std::any_of(m_providerModels.begin(), m_providerModels.end(),
                           [&](const ModelDescriptor &m) { return m.id == id; });
    };
    if (m_pendingAdoptedModelID) {
        const ModelID adopted = *m_pendingAdoptedModelID;
        setPendingAdoptedModelID(std::nullopt);
        if (listed(adopted)) {
            if (m_selectedProviderModelID != adopted)
                updateBrowserDownload([](BrowserDownload &download) { download.isSuperseded = true; });
            setBrowserSelection(BrowserSelection{adopted, snapshot.selectedImageModel});
        }
    }
    ModelID choice;
    if (m_browserSelection && m_browserSelection->defaultWhenChosen == snapshot.selectedImageModel
        && listed(m_browserSelection->model)) {
        choice = m_browserSelection->model;
    } else if (m_browserSelection) {
        setBrowserSelection(std::nullopt);
        choice = snapshot.selectedImageModel.value_or(fallbackImageModelID(m_providerModels));
    } else if (snapshot.selectedImageModel) {
        choice = *snapshot.selectedImageModel;
    } else if (m_selectedProviderModelID) {
        choice = *m_selectedProviderModelID;
    } else {
        choice = fallbackImageModelID(m_providerModels);
    }
    // A choice no provider can serve now (its provider off, offline or without the model) is
    // never selected while another model can be: the stored default stays stored and is
    // chosen again once it is listed.
    if (!listed(choice) && !m_providerModels.isEmpty())
        choice = fallbackImageModelID(m_providerModels);
    setSelectedProviderModelID(choice);
    setSelectedModelID(choice.modelIdentifier());
    applySelectionDefaults();
    clearStaleGenerationFailure(false);
    if (!m_generationDidFail)
        setErrorMessage(std::nullopt);
}

void ImageGenerationViewModel::selectProviderModel(const std::optional<ModelID> &modelID)
{
    if (!m_configuration.providerRegistry)
        return;
    if (modelID && std::none_of(m_providerModels.begin(), m_providerModels.end(), [&](const ModelDescriptor &m) {
            return m.id == *modelID;
        }))
        return;
    setUnresolvedDownloadedModelID(std::nullopt);
    supersedeBrowserDownload(modelID);
    setSelectedProviderModelID(modelID);
    setSelectedModelID(modelID ? modelID->modelIdentifier() : QString());
    setBrowserSelection(std::nullopt);
    if (m_configuration.providerSettings)
        m_configuration.providerSettings->setSelectedImageModel(modelID);
    applySelectionDefaults();
    clearStaleGenerationFailure(false);
}

bool ImageGenerationViewModel::selectModelIfAvailable(const ModelID &modelID)
{
    if (!m_configuration.providerRegistry
        || std::none_of(m_providerModels.begin(), m_providerModels.end(),
                        [&](const ModelDescriptor &m) { return m.id == modelID; }))
        return false;
    if (m_selectedProviderModelID == modelID)
        return true;
    updateBrowserDownload([](BrowserDownload &download) { download.isSuperseded = true; });
    setUnresolvedDownloadedModelID(std::nullopt);
    setBrowserSelection(BrowserSelection{modelID, currentDefaultImageModel(m_configuration.providerSettings)});
    setSelectedProviderModelID(modelID);
    setSelectedModelID(modelID.modelIdentifier());
    applySelectionDefaults();
    clearStaleGenerationFailure(false);
    return true;
}

void ImageGenerationViewModel::supersedeBrowserDownload(const std::optional<ModelID> &newSelection)
{
    if (newSelection != m_selectedProviderModelID)
        updateBrowserDownload([](BrowserDownload &download) { download.isSuperseded = true; });
}

void ImageGenerationViewModel::applySelectionDefaults()
{
    const std::optional<QString> key = defaultsSelectionKey();
    if (key && key == m_defaultsAppliedSelection)
        keepFormWithinModelLimits();
    else
        applyModelDefaults();
}

void ImageGenerationViewModel::applyModelDefaults()
{
    const std::optional<ModelDescriptor> provider = selectedProviderModel();
    if (provider && provider->imageOptions) {
        const ImageModelOptions &options = *provider->imageOptions;
        setSelectedModelID(provider->id.modelIdentifier());
        if (options.defaultSize)
            setSize(*options.defaultSize);
        else if (!options.supportedSizes.isEmpty())
            setSize(options.supportedSizes.first());
        std::int64_t newSteps = options.defaultSteps ? *options.defaultSteps : m_steps;
        setSteps(std::min(std::max(newSteps, minimumSteps()), maximumSteps));
        if (!options.supportsGuidance)
            setGuidance(guidanceWithoutSupport);
        else if (options.defaultGuidance)
            setGuidance(*options.defaultGuidance);
        setImageCount(std::clamp<std::int64_t>(m_imageCount, 1, maximumImageCount));
        if (!options.supportsReferenceImages)
            setReferenceImages({});
        if (!selectedModelSupportsQuality())
            setQuality(std::nullopt);
    } else {
        setQuality(std::nullopt);
        const ImageModel *local = localModel();
        if (!local) {
            setDefaultsAppliedSelection(std::nullopt);
            clearStaleGenerationFailure(false);
            return;
        }
        const ImageModel model = *local;
        setSteps(std::min(std::max<std::int64_t>(model.defaultSteps, minimumSteps()), maximumSteps));
        setSize(model.defaultSize);
        if (model.defaultGuidance)
            setGuidance(*model.defaultGuidance);
    }
    setDefaultsAppliedSelection(defaultsSelectionKey());
    clearStaleGenerationFailure(false);
}

std::optional<QString> ImageGenerationViewModel::currentModelID() const
{
    if (m_configuration.providerRegistry)
        return m_selectedProviderModelID ? std::optional(m_selectedProviderModelID->rawValue()) : std::nullopt;
    return m_selectedModelID.isEmpty() ? std::nullopt : std::optional(m_selectedModelID);
}

std::optional<LocalImageCacheState> ImageGenerationViewModel::cacheStateOfModel(const ModelID &modelID) const
{
    if (m_configuration.providerRegistry) {
        for (const ModelDescriptor &model : m_providerModels) {
            if (model.id == modelID)
                return model.imageOptions ? model.imageOptions->cacheState : std::nullopt;
        }
        return std::nullopt;
    }
    const ImageModel *model = bridgeModel(modelID.modelIdentifier());
    if (!model)
        return std::nullopt;
    if (model->cacheState) {
        if (const std::optional<LocalImageCacheState> state = fromRawValue<LocalImageCacheState>(*model->cacheState))
            return state;
    }
    return model->isCached ? LocalImageCacheState::ready : LocalImageCacheState::missing;
}

void ImageGenerationViewModel::clearStaleGenerationFailure(bool bridgeListWasRead)
{
    if (!m_generationFailure)
        return;
    const GenerationFailure failure = *m_generationFailure;
    bool stale = failure.selection != currentModelID();
    if (!stale && failure.cause == GenerationFailure::Cause::missingWeights)
        stale = cacheStateOfModel(failure.model) == LocalImageCacheState::ready;
    if (!stale && failure.cause == GenerationFailure::Cause::bridgeUnavailable)
        stale = bridgeListWasRead || (m_localStackStatus && m_localStackStatus->bridgeIsReachable);
    if (!stale)
        return;
    setGenerationFailure(std::nullopt);
    setGenerationDidFail(false);
    setErrorMessage(std::nullopt);
}

bool ImageGenerationViewModel::selectedModelSupportsQuality() const
{
    const std::optional<ModelDescriptor> provider = selectedProviderModel();
    if (provider && provider->imageOptions && provider->imageOptions->supportsQuality)
        return true;
    return provider && provider->id.providerID() == ProviderID::openAI;
}

bool ImageGenerationViewModel::selectedModelSupportsSteps() const
{
    if (m_configuration.providerRegistry) {
        const std::optional<ModelDescriptor> provider = selectedProviderModel();
        return !provider || !provider->imageOptions || provider->imageOptions->supportsSteps;
    }
    return localModel() != nullptr;
}

bool ImageGenerationViewModel::selectedModelSupportsNegativePrompt() const
{
    const std::optional<ModelDescriptor> provider = selectedProviderModel();
    if (provider && provider->imageOptions)
        return provider->imageOptions->supportsNegativePrompt.value_or(provider->imageOptions->supportsGuidance);
    if (const ImageModel *local = localModel())
        return local->supportsNegativePrompt.value_or(local->supportsGuidance);
    return false;
}

std::optional<ModelDescriptor> ImageGenerationViewModel::selectedProviderModel() const
{
    return modelWithID(m_providerModels, m_selectedProviderModelID);
}

std::int64_t ImageGenerationViewModel::minimumSteps() const
{
    const std::optional<ModelDescriptor> provider = selectedProviderModel();
    if (provider && provider->imageOptions && provider->imageOptions->minimumSteps)
        return std::clamp<std::int64_t>(*provider->imageOptions->minimumSteps, 1, maximumSteps);
    if (const ImageModel *local = localModel(); local && local->minimumSteps)
        return std::clamp<std::int64_t>(*local->minimumSteps, 1, maximumSteps);
    return 1;
}

QStringList ImageGenerationViewModel::supportedSizes() const
{
    const std::optional<ModelDescriptor> provider = selectedProviderModel();
    if (provider && provider->imageOptions)
        return provider->imageOptions->supportedSizes;
    const ImageModel *local = localModel();
    if (local && local->supportedSizes)
        return *local->supportedSizes;
    if (local)
        return {local->defaultSize};
    return {};
}

std::optional<QString> ImageGenerationViewModel::defaultsSelectionKey() const
{
    if (const std::optional<ModelDescriptor> provider = selectedProviderModel())
        return provider->id.rawValue();
    if (!m_configuration.providerRegistry) {
        if (const ImageModel *local = localModel())
            return QStringLiteral("localKelvo:") + local->id;
    }
    return std::nullopt;
}

void ImageGenerationViewModel::keepFormWithinModelLimits()
{
    const QStringList sizes = supportedSizes();
    const std::optional<ModelDescriptor> provider = selectedProviderModel();
    if (!sizes.isEmpty() && !sizes.contains(m_size)) {
        std::optional<QString> preferred;
        if (provider && provider->imageOptions && provider->imageOptions->defaultSize)
            preferred = provider->imageOptions->defaultSize;
        else if (const ImageModel *local = localModel())
            preferred = local->defaultSize;
        setSize(preferred && sizes.contains(*preferred) ? *preferred : sizes.first());
    }
    setSteps(std::min(std::max(m_steps, minimumSteps()), maximumSteps));
    if (provider && provider->imageOptions) {
        setImageCount(std::clamp<std::int64_t>(m_imageCount, 1, maximumImageCount));
        if (!provider->imageOptions->supportsReferenceImages)
            setReferenceImages({});
    }
    if (!selectedModelSupportsQuality())
        setQuality(std::nullopt);
}

std::optional<ModelDescriptor> ImageGenerationViewModel::selectedPromptWriter() const
{
    return modelWithID(m_promptWriterModels, m_selectedPromptWriterID);
}

bool ImageGenerationViewModel::canRewritePrompt() const
{
    if (m_isEnhancingPrompt)
        return false;
    const std::optional<ModelDescriptor> writer = selectedPromptWriter();
    // A writer on this computer would compete with the running render.
    if (m_isGenerating && (!writer || !modelRunsOffDevice(*writer)))
        return false;
    if (!writer || !selectedProviderModel())
        return false;
    return !m_prompt.trimmed().isEmpty();
}

void ImageGenerationViewModel::cancelPromptRewrite()
{
    setPromptEnhancementID(std::nullopt);
    if (m_promptEnhancementTask) {
        m_promptEnhancementTask->cancel();
        setPromptEnhancementTask(std::nullopt);
    }
    setIsEnhancingPrompt(false);
}

bool ImageGenerationViewModel::imageRejectionRecoveryEnabled() const
{
    return m_configuration.providerSettings && m_configuration.providerSettings->imageRejectionRecoveryEnabled();
}

} // namespace tessary
