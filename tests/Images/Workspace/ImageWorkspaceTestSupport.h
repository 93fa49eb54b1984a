/*
 * Builds an image workspace that a test can drive, with its bridge answered by a loopback server
 * and its providers by scripted adapters. A WorkspaceHarness fills one configuration; a test
 * changes it, through useProviders or directly, before make builds the view model from it, and
 * refresh needs that model. Scripted models come in two ways: in the bridge's reply, and through a
 * registry that is handed the adapters and a way to read the settings. FieldSpy counts the changes
 * the model announces.
 */
#pragma once

// The image workspace over stand-ins: the bridge's image API on a loopback server, providers
// through the real registry over scripted adapters, in-memory stores unless a test gives
// file stores, and the real cloud scheduler.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "TryPatience.h"
#include "CloudMediaScheduler.h"
#include "ImageGenerationViewModel.h"
#include "InMemoryCredentialStore.h"
#include "KelvoHTTPClient.h"
#include "KelvoImageBackend.h"
#include "KelvoImageWire.h"
#include "LocalCleanupSignal.h"
#include "LoopbackServer.h"
#include "ProviderAdapter.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "UserDefaults.h"
#include "VolatileMediaQueueStore.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

namespace tessary::test {

// Waits until every load and save of the history asked for has run and its outcome is shown.
inline bool settleHistory(const ImageGenerationViewModel &model)
{
    // The wait runs the event loop, so results can arrive meanwhile, and gives false when
    // tryPatience runs out. The count is also zero before anything was asked for, so call this
    // after the step that loads or saves.
    return QTest::qWaitFor([&model] { return model.pendingHistoryOperations() == 0; }, tryPatience);
}

inline ModelDescriptor imageModel(const QString &rawID, ImageModelOptions options = {})
{
    ModelDescriptor d;
    d.id = ModelID(rawID);
    d.displayName = d.id.modelIdentifier();
    d.capabilities = {ModelCapability::images};
    // Derived from the same set as the capabilities, so the two cannot disagree.
    d.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(d.capabilities, CapabilityEvidenceSource::curatedVerification);
    d.provenance = CatalogProvenance::curated;
    d.imageOptions = options;
    return d;
}

inline ModelDescriptor textModel(const QString &rawID, QSet<ModelCapability> capabilities = {ModelCapability::chat},
                                 CatalogProvenance provenance = CatalogProvenance::curated)
{
    ModelDescriptor d;
    d.id = ModelID(rawID);
    d.displayName = d.id.modelIdentifier();
    d.capabilities = capabilities;
    d.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(capabilities, CapabilityEvidenceSource::curatedVerification);
    d.provenance = provenance;
    d.routingPolicy = ModelRoutingPolicy::direct;
    return d;
}

inline QStringList rawIDs(const QList<ModelDescriptor> &models)
{
    QStringList out;
    for (const ModelDescriptor &model : models)
        out << model.id.rawValue();
    return out;
}

inline ImageModel bridgeImageModel(const QString &id, int steps = 4, const QString &size = QStringLiteral("512x512"))
{
    ImageModel model;
    model.id = id;
    model.label = id;
    model.defaultSteps = steps;
    model.defaultSize = size;
    model.isCached = true;
    return model;
}

// An adapter that lists what the test scripts, as its catalogue and as its discovery.
class ScriptedImageAdapter final : public ProviderAdapter {
public:
    // In the initializer the outer `models` is the member and the inner one the parameter.
    ScriptedImageAdapter(ProviderID provider, QList<ModelDescriptor> models)
        : ProviderAdapter(tessary::descriptor(provider))
        , models(std::move(models))
    {}

    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken) override
    {
        // Counted before the failure is looked at, so a discovery that throws counts too.
        ++discoverCalls;
        // Once set, a failure is thrown by each discovery until the test clears it. The fallback
        // list below ignores it, so the catalogue stays available when discovery fails.
        const std::exception_ptr error = failure;
        const QList<ModelDescriptor> answer = models;
        if (error)
            std::rethrow_exception(error);
        co_return answer;
    }
    QList<ModelDescriptor> fallbackModels() const override { return models; }

    QList<ModelDescriptor> models;
    std::exception_ptr failure;
    int discoverCalls = 0;
};

// Counts the announcements of each field.
class FieldSpy {
public:
    explicit FieldSpy(ImageGenerationViewModel &model)
        : m_spy(&model, &ImageGenerationViewModel::fieldChanged)
    {}

    int count(ImageWorkspaceField field) const
    {
        int n = 0;
        for (const QList<QVariant> &arguments : m_spy)
            n += arguments.at(0).value<ImageWorkspaceField>() == field ? 1 : 0;
        return n;
    }
    void clear() { m_spy.clear(); }

private:
    QSignalSpy m_spy;
};

// Members are destroyed in reverse order, which matters here: the settings store is built on
// `defaults`, and the configuration holds plain pointers to the scheduler and the settings. Keep
// what is pointed at above what points to it. The harness also has to stay in place, because
// lambdas capture its address.
struct WorkspaceHarness {
    LoopbackServer bridge;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::unique_ptr<ProviderSettingsStore> settings;
    std::shared_ptr<ProviderRegistry> registry;
    QHash<ProviderID, std::shared_ptr<ScriptedImageAdapter>> adapters;
    // Called before each settings read of the registry; a test may make it wait.
    std::function<QCoro::Task<>()> beforeSettingsRead;
    CloudMediaScheduler scheduler;
    std::shared_ptr<VolatileMediaQueueStore> queue = std::make_shared<VolatileMediaQueueStore>();
    std::shared_ptr<VolatileImageGalleryStore> gallery = std::make_shared<VolatileImageGalleryStore>();
    ImageGenerationViewModel::Configuration configuration;
    std::unique_ptr<ImageGenerationViewModel> model;

    LoopbackReply bridgeModelsReply = LoopbackReply::json(200, "[]");

    WorkspaceHarness()
    {
        // The reply is read when a request comes in, so serveBridgeModels also changes what an
        // existing model gets on its next refresh. A path other than the model list gets a 404.
        bridge.setResponder([this](const ReceivedRequest &request) {
            if (request.method == "GET" && request.path() == QStringLiteral("/api/image/models"))
                return bridgeModelsReply;
            return LoopbackReply::json(404, R"({"error":"Not scripted."})");
        });
        KelvoImageBackend::Configuration bridgeConfiguration;
        bridgeConfiguration.baseURL = bridge.origin();
        bridgeConfiguration.client = std::make_shared<KelvoHTTPClient>();
        configuration.service = KelvoImageBackend::make(bridgeConfiguration);
        configuration.baseURL = bridge.origin();
        configuration.cloudScheduler = &scheduler;
        configuration.queueStore = queue;
        configuration.galleryStore = gallery;
    }

    ~WorkspaceHarness()
    {
        // The model goes first, then one pass of the event loop runs what it left posted while the
        // bridge, the stores and the scheduler still exist.
        model.reset();
        QCoreApplication::processEvents();
    }

    // What the bridge answers for its model list from now on.
    void serveBridgeModels(const QList<ImageModel> &models)
    {
        bridgeModelsReply = LoopbackReply::json(200, KelvoImageWire::encodeModels(models));
    }

    // Providers through the registry: every provider this build offers, the listed ones on
    // with a key and consent.
    void useProviders(const QHash<ProviderID, QList<ModelDescriptor>> &models)
    {
        QSet<ProviderID> all;
        for (ProviderID p : allCases<ProviderID>()) {
            if (runsOnThisPlatform(p))
                all.insert(p);
        }
        settings = std::make_unique<ProviderSettingsStore>(*defaults, std::make_shared<InMemoryCredentialStore>(), all);
        QList<std::shared_ptr<ProviderAdapter>> list;
        QSet<ProviderID> credentials;
        for (auto it = models.begin(); it != models.end(); ++it) {
            auto adapter = std::make_shared<ScriptedImageAdapter>(it.key(), it.value());
            adapters.insert(it.key(), adapter);
            list.append(adapter);
            // A provider on this device needs no consent to share data; the others get it here.
            if (!isOnDevice(it.key()))
                settings->allowDataSharing(it.key());
            credentials.insert(it.key());
        }
        // The local provider has an adapter even when the test lists none. It then offers no
        // models and gets no credential.
        if (!adapters.contains(ProviderID::localKelvo)) {
            auto adapter = std::make_shared<ScriptedImageAdapter>(ProviderID::localKelvo, QList<ModelDescriptor>{});
            adapters.insert(ProviderID::localKelvo, adapter);
            list.append(adapter);
        }
        settings->setCredentialProviders(credentials);
        ProviderSettingsStore *store = settings.get();
        // A pointer to the hook, not its value, so a test can set or clear it after the registry
        // is made. An empty hook is skipped.
        auto *hook = &beforeSettingsRead;
        registry = std::make_shared<ProviderRegistry>(list, [store, hook]() -> QCoro::Task<ProviderSettingsSnapshot> {
            if (*hook)
                co_await (*hook)();
            co_return co_await store->snapshot();
        });
        configuration.providerRegistry = registry;
        configuration.providerSettings = settings.get();
        configuration.availableProviders = QList<ProviderID>(all.begin(), all.end());
        // A QSet has no fixed order; sorting gives the same provider order on every run.
        std::sort(configuration.availableProviders.begin(), configuration.availableProviders.end());
    }

    ImageGenerationViewModel &make()
    {
        // A second call builds the new model on the same stores and then destroys the old one, so
        // references from an earlier make are dead after it.
        model = std::make_unique<ImageGenerationViewModel>(configuration);
        return *model;
    }

    // Needs a model from make, and returns once the refresh has ended.
    void refresh() { await(model->refreshModels()); }
};

} // namespace tessary::test

// Stands outside the namespaces, as the macro requires, and lets FieldSpy read the field back out
// of a QVariant.
Q_DECLARE_METATYPE(tessary::ImageWorkspaceField)
