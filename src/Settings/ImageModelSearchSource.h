#pragma once

#include <QCoro/QCoroTask>

#include "ModelDescriptor.h"
#include "ModelSearch.h"
#include "TessaryError.h"

#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class HuggingFaceHubSearching;
class ProviderSettingsStore;
class RunwareDiscoveredModelStore;
class RunwareModelSearching;
class StackViewModel;

// A catalogue search that cannot be used now; its text says why.
class ImageModelSearchError : public TessaryError {
public:
    explicit ImageModelSearchError(QString text)
        : m_text(std::move(text))
    {}
    QString message() const override { return m_text; }
    friend bool operator==(const ImageModelSearchError &a, const ImageModelSearchError &b)
    {
        return a.m_text == b.m_text;
    }

private:
    QString m_text;
};

// What the image search needs of the local stack: its folder, whether a set-up task runs,
// and the Hub model download it starts and reports by "hf:" + repository id.
class LocalImageModelInstalling {
public:
    struct DownloadFailure {
        QString modelID;
        QString message;
    };

    virtual ~LocalImageModelInstalling() = default;
    virtual QUrl stackRoot() const = 0;
    virtual bool isWorking() const = 0;
    virtual std::optional<QString> activeImageDownloadModelID() const = 0;
    virtual std::optional<DownloadFailure> imageDownloadFailure() const = 0;
    // Returns at once, with the download recorded as active or refused.
    virtual void downloadLocalImageModel(const HuggingFaceHubImageModel &model) = 0;
    // The image-model folder the user chose; none when none is chosen.
    virtual std::optional<QUrl> selectedImageHubCache() const = 0;
};

// The stack view model as the image search sees it.
std::unique_ptr<LocalImageModelInstalling> localImageModelInstalling(StackViewModel &stack);

// Hugging Face's own HF Inference models: their search, and the store of adopted ones that
// the Hugging Face adapters read.
struct HuggingFaceInferenceCatalog {
    std::function<QCoro::Task<QList<InferenceImageSearchModel>>(QString query, CancellationToken cancellation)> search;
    // Stores the model first and returns the stored list.
    std::function<QList<InferenceImageSearchModel>(const InferenceImageSearchModel &)> add;
    // The curated Hugging Face image models and every adopted one.
    std::function<QList<ModelDescriptor>()> imageModelDescriptors;
    std::function<ModelDescriptor(const InferenceImageSearchModel &)> descriptor;
};

// The image side of the model browser's catalogue search: Runware, HF Inference and the
// Hugging Face Hub. Keeps no state; adopting a cloud result stores it among that provider's
// adopted models, refreshes the registry and asks Images to select it, and adopting a Hub
// result starts its download. Bound to the main thread.
class ImageModelSearchSource final : public ModelBrowserSearchSource {
public:
    static constexpr qsizetype maximumResults = 25;

    struct Dependencies {
        ProviderSettingsStore *settings = nullptr;
        // The registry's operations, run before Images is asked to select the adopted model.
        std::function<void(ProviderID)> invalidate;
        std::function<void(const QList<ModelDescriptor> &, ProviderID)> replaceImageModels;
        LocalImageModelInstalling *localImages = nullptr;
        std::function<bool(const QUrl &stackRoot)> imageRuntimeIsInstalled;
        std::shared_ptr<RunwareModelSearching> runwareSearch;
        std::shared_ptr<RunwareDiscoveredModelStore> runwareStore;
        HuggingFaceInferenceCatalog inference;
        std::shared_ptr<HuggingFaceHubSearching> hubSearch;
        QSet<ProviderID> availableProviders;
        // Images picks up a newly adopted model and selects it.
        std::function<QCoro::Task<bool>(ModelID)> selectAdoptedModel;
        // Images selects a model already in its list.
        std::function<bool(const ModelID &)> selectListedModel;
        // Images selects a local model once its download completes.
        std::function<void(const ModelID &)> selectWhenDownloaded;
    };

    explicit ImageModelSearchSource(Dependencies dependencies);

    QList<ModelSearchTarget> searchTargets() override;
    QCoro::Task<QList<ModelSearchResult>> search(ModelSearchTargetID target, QString query,
                                                 CancellationToken cancellation) override;
    std::optional<ModelSearchConfirmation> confirmation(const ModelSearchResult &result) override;
    QCoro::Task<ModelSearchAdoptionOutcome> adopt(ModelSearchResult result) override;
    QCoro::Task<ModelSearchAdoptionOutcome> selectListed(ModelID model) override;

    // The question before a Hub download, saving to `folder` when one is chosen.
    static ModelSearchConfirmation confirmation(const HuggingFaceHubImageModel &model,
                                                const std::optional<QUrl> &folder);

private:
    // Why the target cannot be used now; none when it can.
    std::optional<QString> gate(ModelSearchTargetID target);
    std::optional<QString> providerUnavailableReason(ProviderID provider) const;
    QCoro::Task<QList<ModelSearchResult>> runSearch(ModelSearchTargetID target, QString query,
                                                    CancellationToken cancellation);
    QCoro::Task<ModelSearchAdoptionOutcome> selectAdopted(ModelDescriptor descriptor);
    ModelSearchAdoptionOutcome adoptHubModel(const ModelSearchResult &result);

    Dependencies m_dependencies;
};

} // namespace tessary
