#include "ImageModelSearchSource.h"

#include "HuggingFaceHubSearchClient.h"
#include "HuggingFaceHubSearchError.h"
#include "ProviderSettingsStore.h"
#include "RunwareDiscoveredModelStore.h"
#include "RunwareModelSearch.h"
#include "StackViewModel.h"
#include "mapProviderError.h"

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

class StackImageInstalling final : public LocalImageModelInstalling {
public:
    explicit StackImageInstalling(StackViewModel &stack)
        : m_stack(stack)
    {}
    QUrl stackRoot() const override { return m_stack.stackRoot(); }
    bool isWorking() const override { return m_stack.isWorking(); }
    std::optional<QString> activeImageDownloadModelID() const override { return m_stack.activeImageDownloadModelID(); }
    std::optional<DownloadFailure> imageDownloadFailure() const override
    {
        const auto &failure = m_stack.imageDownloadFailure();
        if (!failure)
            return std::nullopt;
        return DownloadFailure{failure->modelID, failure->message};
    }
    void downloadLocalImageModel(const HuggingFaceHubImageModel &model) override
    {
        m_stack.downloadLocalImageModel(model);
    }
    std::optional<QUrl> selectedImageHubCache() const override
    {
        const QUrl folder = m_stack.selectedImageHubCache();
        return folder.isEmpty() ? std::nullopt : std::optional<QUrl>(folder);
    }

private:
    StackViewModel &m_stack;
};

bool isOffered(const QSet<ProviderID> &available, ProviderID provider)
{
    return available.contains(provider);
}

} // namespace

std::unique_ptr<LocalImageModelInstalling> localImageModelInstalling(StackViewModel &stack)
{
    return std::make_unique<StackImageInstalling>(stack);
}

ImageModelSearchSource::ImageModelSearchSource(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{}

std::optional<QString> ImageModelSearchSource::providerUnavailableReason(ProviderID provider) const
{
    const ProviderSettingsStore &settings = *m_dependencies.settings;
    if (!settings.enabledProviders().contains(provider))
        return u"Disabled in Settings"_s;
    if (settings.authorization(provider) != ProviderDataSharingAuthorization::granted)
        return u"Data sharing permission required in Settings"_s;
    if (!settings.credentialProviders().contains(provider))
        return u"API key required in Settings"_s;
    return std::nullopt;
}

QList<ModelSearchTarget> ImageModelSearchSource::searchTargets()
{
    const QString webHost = huggingFaceWebHost();
    QList<ModelSearchTarget> targets;
    if (isOffered(m_dependencies.availableProviders, ProviderID::runware)) {
        targets.append(
            {ModelSearchTargetID::runware, u"Runware"_s,
             u"Sends only your search text to "_s + runwareAPIOrigin().host() + u", with your Runware API key."_s,
             providerUnavailableReason(ProviderID::runware), false, std::nullopt});
    }
    // HF Inference is offered once its search and store are connected.
    if (isOffered(m_dependencies.availableProviders, ProviderID::huggingFace) && m_dependencies.inference.search) {
        targets.append({ModelSearchTargetID::huggingFaceInference, u"HF Inference"_s,
                        u"Sends only your search text to "_s + webHost
                            + u", without your API key. Finds only models Hugging Face runs on its own HF Inference "
                              u"servers, not those other Hugging Face providers serve. Models you choose run on "
                              u"Hugging Face."_s,
                        providerUnavailableReason(ProviderID::huggingFace), false,
                        u"HF Inference itself serves only a few text-to-image models; models other Hugging Face "
                        u"providers serve aren’t supported here yet."_s});
    }
    if (isOffered(m_dependencies.availableProviders, ProviderID::localKelvo)) {
        const bool installed = m_dependencies.localImages && m_dependencies.imageRuntimeIsInstalled
                               && m_dependencies.imageRuntimeIsInstalled(m_dependencies.localImages->stackRoot());
        targets.append({ModelSearchTargetID::huggingFaceLocal, u"Hugging Face"_s,
                        u"Sends only your search text to "_s + webHost
                            + u", without an API key. Models you choose download to this computer."_s,
                        installed ? std::nullopt
                                  : std::optional<QString>(u"Hugging Face image models download for the managed "
                                                           u"image runtime, which is not available on this platform. "
                                                           u"Your image server keeps its own models."_s),
                        true, std::nullopt});
    }
    return targets;
}

std::optional<QString> ImageModelSearchSource::gate(ModelSearchTargetID target)
{
    for (const ModelSearchTarget &offered : searchTargets()) {
        if (offered.id == target)
            return offered.unavailableReason;
    }
    return u"This search is not available in this edition."_s;
}

QCoro::Task<QList<ModelSearchResult>> ImageModelSearchSource::search(ModelSearchTargetID target, QString query,
                                                                     CancellationToken cancellation)
{
    if (const std::optional<QString> reason = gate(target))
        throw ImageModelSearchError(*reason);
    const ProviderID provider = target == ModelSearchTargetID::runware ? ProviderID::runware : ProviderID::huggingFace;
    try {
        QList<ModelSearchResult> results = co_await runSearch(target, std::move(query), std::move(cancellation));
        co_return results;
    } catch (const RunwareModelSearchError &) {
        throw;
    } catch (const HuggingFaceHubSearchError &) {
        throw;
    } catch (const ProviderError &) {
        throw;
    } catch (...) {
        throw mapProviderError(std::current_exception(), provider);
    }
}

QCoro::Task<QList<ModelSearchResult>> ImageModelSearchSource::runSearch(ModelSearchTargetID target, QString query,
                                                                        CancellationToken cancellation)
{
    QList<ModelSearchResult> results;
    const auto keep = [&results](auto &&found) {
        for (auto &model : found) {
            if (results.size() == maximumResults)
                break;
            results.append(ModelSearchResult{std::move(model)});
        }
    };
    switch (target) {
    case ModelSearchTargetID::runware: {
        validatedRunwareSearchQuery(query);
        const std::optional<QString> key = co_await m_dependencies.settings->credential(ProviderID::runware);
        if (!key || key->isEmpty())
            throw RunwareModelSearchError(RunwareModelSearchError::Case::missingCredential);
        // The client trims the query itself.
        QList<RunwareSearchModel> found =
            co_await m_dependencies.runwareSearch->search(query, *key, std::move(cancellation));
        keep(found);
        break;
    }
    case ModelSearchTargetID::huggingFaceInference: {
        QList<InferenceImageSearchModel> found =
            co_await m_dependencies.inference.search(query, std::move(cancellation));
        keep(found);
        break;
    }
    case ModelSearchTargetID::huggingFaceLocal: {
        QList<HuggingFaceHubImageModel> found =
            co_await m_dependencies.hubSearch->search(query, std::move(cancellation));
        keep(found);
        break;
    }
    }
    co_return results;
}

ModelSearchConfirmation ImageModelSearchSource::confirmation(const HuggingFaceHubImageModel &model,
                                                             const std::optional<QUrl> &folder)
{
    QStringList lines;
    lines.append(u"Downloads "_s + model.repositoryID + u" from the Hugging Face Hub to run on this computer."_s);
    lines.append(model.license ? u"Reported license: "_s + *model.license + u"."_s
                               : u"The Hub did not report a license; review the model card before continuing."_s);
    lines.append(model.isGated ? u"Gated: accept this model’s access terms on Hugging Face before downloading."_s
                               : u"Not gated: no access request is needed."_s);
    lines.append(folder ? u"Saves to your image-model folder at "_s + folder->toLocalFile() + u"."_s
                        : u"Saves to your selected image-model folder."_s);
    lines.append(u"Download size varies by repository."_s);
    return {u"Download "_s + model.displayName() + u"?"_s, lines.join(u'\n'), u"Download Model"_s};
}

std::optional<ModelSearchConfirmation> ImageModelSearchSource::confirmation(const ModelSearchResult &result)
{
    const auto *hub = std::get_if<HuggingFaceHubImageModel>(&result.payload);
    if (!hub)
        return std::nullopt;
    const std::optional<QUrl> folder =
        m_dependencies.localImages ? m_dependencies.localImages->selectedImageHubCache() : std::nullopt;
    return confirmation(*hub, folder);
}

QCoro::Task<ModelSearchAdoptionOutcome> ImageModelSearchSource::adopt(ModelSearchResult result)
{
    if (const std::optional<QString> reason = gate(result.target()))
        co_return ModelSearchAdoptionOutcome::failed(*reason);
    if (const auto *runware = std::get_if<RunwareSearchModel>(&result.payload)) {
        if (result.blockingReason())
            co_return ModelSearchAdoptionOutcome::failed(*result.blockingReason());
        const QList<RunwareSearchModel> stored = m_dependencies.runwareStore->add(*runware);
        const bool kept = std::any_of(stored.begin(), stored.end(),
                                      [runware](const RunwareSearchModel &model) { return model.air == runware->air; });
        if (!kept)
            co_return ModelSearchAdoptionOutcome::failed(
                u"Runware described this model in a way Tessary can’t keep."_s);
        if (m_dependencies.invalidate)
            m_dependencies.invalidate(ProviderID::runware);
        ModelSearchAdoptionOutcome outcome = co_await selectAdopted(runware->descriptor());
        co_return outcome;
    }
    if (const auto *inference = std::get_if<InferenceImageSearchModel>(&result.payload)) {
        const HuggingFaceInferenceCatalog &catalog = m_dependencies.inference;
        const QList<InferenceImageSearchModel> stored =
            catalog.add ? catalog.add(*inference) : QList<InferenceImageSearchModel>();
        const bool kept =
            std::any_of(stored.begin(), stored.end(), [inference](const InferenceImageSearchModel &model) {
                return model.repositoryID == inference->repositoryID;
            });
        if (!kept)
            co_return ModelSearchAdoptionOutcome::failed(u"Hugging Face returned a model ID Tessary can’t keep."_s);
        if (m_dependencies.replaceImageModels && catalog.imageModelDescriptors)
            m_dependencies.replaceImageModels(catalog.imageModelDescriptors(), ProviderID::huggingFace);
        ModelSearchAdoptionOutcome outcome = co_await selectAdopted(catalog.descriptor(*inference));
        co_return outcome;
    }
    co_return adoptHubModel(result);
}

ModelSearchAdoptionOutcome ImageModelSearchSource::adoptHubModel(const ModelSearchResult &result)
{
    const auto &hub = std::get<HuggingFaceHubImageModel>(result.payload);
    if (const std::optional<QString> reason = result.blockingReason())
        return ModelSearchAdoptionOutcome::failed(*reason);
    LocalImageModelInstalling &stack = *m_dependencies.localImages;
    if (stack.isWorking())
        return ModelSearchAdoptionOutcome::failed(
            u"Another local setup task is running. Try again when it finishes."_s);
    stack.downloadLocalImageModel(hub);
    const QString downloadID = u"hf:"_s + hub.repositoryID;
    const ModelID modelID(u"localKelvo:"_s + downloadID);
    if (stack.activeImageDownloadModelID() == downloadID) {
        if (m_dependencies.selectWhenDownloaded)
            m_dependencies.selectWhenDownloaded(modelID);
        return ModelSearchAdoptionOutcome::downloading(
            u"Downloading "_s + hub.displayName()
            + u". Images selects it when it is ready, unless you choose another model first."_s);
    }
    if (const auto failure = stack.imageDownloadFailure(); failure && failure->modelID == downloadID)
        return ModelSearchAdoptionOutcome::failed(failure->message);
    return ModelSearchAdoptionOutcome::failed(u"The download did not start."_s);
}

QCoro::Task<ModelSearchAdoptionOutcome> ImageModelSearchSource::selectAdopted(ModelDescriptor descriptor)
{
    bool selected = false;
    if (m_dependencies.selectAdoptedModel)
        selected = co_await m_dependencies.selectAdoptedModel(descriptor.id);
    if (selected)
        co_return ModelSearchAdoptionOutcome::selected(descriptor.id);
    co_return ModelSearchAdoptionOutcome::failed(
        descriptor.displayName
        + u" is in your models now, but Images could not select it yet. Choose it from the model list."_s);
}

QCoro::Task<ModelSearchAdoptionOutcome> ImageModelSearchSource::selectListed(ModelID model)
{
    if (m_dependencies.selectListedModel && m_dependencies.selectListedModel(model))
        co_return ModelSearchAdoptionOutcome::selected(model);
    co_return ModelSearchAdoptionOutcome::failed(
        u"Images could not select this model. Choose it from the model list."_s);
}

} // namespace tessary
