#pragma once

// The story coordinator over stand-ins: providers through the real registry over scripted
// adapters, the real settings store over temporary defaults and an in-memory keyring, the real
// cloud scheduler, an in-memory library unless a test gives another, and story checks that
// answer from markers in the story's extensions, counting their calls and, when told, holding
// the worker thread until the test lets it go.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "../StoryLibraryFixtures.h"
#include "AwaitTask.h"
#include "BackgroundWorkPool.h"
#include "CloudMediaScheduler.h"
#include "ImageRejectionRewrite.h"
#include "InMemoryCredentialStore.h"
#include "PrivateStoryLibraryStore.h"
#include "ProviderAdapter.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "StoryCoordinator.h"
#include "TessaryError.h"
#include "UserDefaults.h"
#include "VolatileMediaQueueStore.h"

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>

namespace tessary {

// The tests' window on the fields that the turn, stop and illustration steps write.
class StoryCoordinatorProbe {
public:
    explicit StoryCoordinatorProbe(StoryCoordinator &coordinator)
        : c(coordinator)
    {}

    void setGenerating(bool on) { c.m_isGenerating = on; }
    void setGeneratingImage(bool on, std::optional<QString> scene = std::nullopt)
    {
        c.m_isGeneratingImage = on;
        c.m_illustrationSceneID = std::move(scene);
    }
    void setTransferring(bool on) { c.m_isTransferring = on; }
    void setTextStopID(std::optional<QUuid> id) { c.m_textStopID = id; }
    void setImageStopID(std::optional<QUuid> id) { c.m_imageStopID = id; }
    void setPendingTextStop()
    {
        c.m_pendingTextStop.emplace([]() -> QCoro::Task<> { co_return; }, false);
    }
    void setPendingImageStop(bool retrying = false)
    {
        c.m_pendingImageStop.emplace(QStringList{QStringLiteral("job-1")}, std::nullopt);
        c.m_imageRetryInFlight = retrying;
    }
    void addWriterStop()
    {
        c.m_imageRecoveryStop->add(LocalTextStopPending([]() -> QCoro::Task<> { co_return; }, false));
    }
    void setRetry(std::optional<QString> action, std::optional<QString> storyID)
    {
        c.m_lastAction = std::move(action);
        c.m_retryStoryID = std::move(storyID);
    }
    void setErrors(std::optional<QString> error, std::optional<QString> illustrationError)
    {
        c.m_errorMessage = std::move(error);
        c.m_illustrationErrorMessage = std::move(illustrationError);
    }

private:
    StoryCoordinator &c;
};

} // namespace tessary

namespace tessary::test {

// Turns the event loop until the change asked for is made and every library write the
// coordinator asked for has landed.
inline bool writesLanded(const StoryCoordinator &coordinator)
{
    return QTest::qWaitFor([&] { return !coordinator.isTransferring() && coordinator.pendingLibraryWrites() == 0; },
                           120000);
}

inline ModelDescriptor modelOf(const QString &rawID, ModelCapability capability, const QString &name = {})
{
    ModelDescriptor d;
    d.id = ModelID(rawID);
    d.displayName = name.isEmpty() ? d.id.modelIdentifier() : name;
    d.capabilities = {capability};
    d.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(d.capabilities, CapabilityEvidenceSource::curatedVerification);
    d.provenance = CatalogProvenance::curated;
    d.routingPolicy = ModelRoutingPolicy::direct;
    return d;
}

// A provider whose catalogue and discovery are what the test scripts.
class ScriptedStoryAdapter final : public ProviderAdapter {
public:
    ScriptedStoryAdapter(ProviderID provider, QList<ModelDescriptor> models)
        : ProviderAdapter(tessary::descriptor(provider))
        , models(std::move(models))
    {}

    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken) override
    {
        ++discoverCalls;
        co_return QList<ModelDescriptor>(models);
    }
    QList<ModelDescriptor> fallbackModels() const override { return models; }

    QList<ModelDescriptor> models;
    int discoverCalls = 0;
};

// Markers a test puts in a story's extensions to steer the checks.
inline const QString replayFailsMarker = QStringLiteral("test.replayFails");
inline const QString pendingReceiptMarker = QStringLiteral("test.pendingReceipt");
inline const QString statusNotOkMarker = QStringLiteral("test.statusNotOk");
inline const QString reasonsMarker = QStringLiteral("test.reasons");                   // an array of texts
inline const QString specialAvailableMarker = QStringLiteral("test.specialAvailable"); // the Special's id

// Story checks that read the markers, count their calls (from the worker thread) and can be
// held: while `hold` is set each call waits until `release` lets it through.
struct ScriptedChecks {
    std::atomic<int> mechanicsCalls = 0;
    std::atomic<int> continuationCalls = 0;
    std::atomic<bool> hold = false;
    QSemaphore released;
    QSemaphore entered;

    StoryChecks checks()
    {
        StoryChecks checks;
        checks.mechanics = [this](const StoryDocument &story) -> std::optional<StoryMechanicsState> {
            ++mechanicsCalls;
            if (story.extensions.contains(replayFailsMarker))
                return std::nullopt;
            StoryMechanicsState state;
            StorySpecialStatus status;
            status.ok = !story.extensions.contains(statusNotOkMarker);
            status.pending = story.extensions.contains(pendingReceiptMarker);
            if (const JSONValue *special = jsonMember(story.extensions, specialAvailableMarker)) {
                status.available = true;
                status.abilityId = special->stringValue() ? *special->stringValue() : QString();
            }
            state.specialStatus = status;
            return state;
        };
        checks.continuation = [this](const StoryDocument &story) {
            ++continuationCalls;
            if (hold) {
                entered.release();
                released.acquire();
            }
            StoryCompatibilityReport report;
            const JSONValue *reasons = jsonMember(story.extensions, reasonsMarker);
            if (const JSONValue::Array *list = reasons ? reasons->arrayValue() : nullptr) {
                for (const JSONValue &reason : *list)
                    report.add(
                        {QStringLiteral("unsupported"), QStringLiteral(""), std::nullopt, *reason.stringValue()});
            }
            return report;
        };
        return checks;
    }
};

struct CoordinatorHarness {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::unique_ptr<ProviderSettingsStore> settings;
    std::shared_ptr<ProviderRegistry> registry;
    QHash<ProviderID, std::shared_ptr<ScriptedStoryAdapter>> adapters;
    CloudMediaScheduler scheduler;
    std::shared_ptr<ScriptedChecks> checks = std::make_shared<ScriptedChecks>();
    std::shared_ptr<PrivateStoryLibraryStore> library =
        std::make_shared<PrivateStoryLibraryStore>([](GeneratedImage) -> QCoro::Task<QByteArray> { co_return {}; });
    StoryCoordinator::Configuration configuration;
    std::unique_ptr<StoryCoordinator> coordinator;

    CoordinatorHarness()
    {
        configuration.store = library;
        configuration.cloudScheduler = &scheduler;
        configuration.isRunningUnderTests = true;
        configuration.checks = checks->checks();
        useProviders({});
    }

    ~CoordinatorHarness()
    {
        if (checks->hold) {
            checks->hold = false;
            checks->released.release(16);
        }
        coordinator.reset();
        QThreadPool::globalInstance()->waitForDone();
        backgroundWorkPool()->waitForDone();
        QCoreApplication::processEvents();
    }

    // Every provider this build offers, the listed ones on with a key and consent.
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
        adapters.clear();
        for (auto it = models.begin(); it != models.end(); ++it) {
            auto adapter = std::make_shared<ScriptedStoryAdapter>(it.key(), it.value());
            adapters.insert(it.key(), adapter);
            list.append(adapter);
            if (!isOnDevice(it.key()))
                settings->allowDataSharing(it.key());
            credentials.insert(it.key());
        }
        if (!adapters.contains(ProviderID::localKelvo)) {
            auto adapter = std::make_shared<ScriptedStoryAdapter>(ProviderID::localKelvo, QList<ModelDescriptor>{});
            adapters.insert(ProviderID::localKelvo, adapter);
            list.append(adapter);
        }
        settings->setCredentialProviders(credentials);
        ProviderSettingsStore *store = settings.get();
        registry = std::make_shared<ProviderRegistry>(
            list, [store]() -> QCoro::Task<ProviderSettingsSnapshot> { co_return co_await store->snapshot(); });
        configuration.registry = registry;
        configuration.settings = settings.get();
        configuration.availableProviders = QList<ProviderID>(all.begin(), all.end());
        std::sort(configuration.availableProviders.begin(), configuration.availableProviders.end());
    }

    StoryCoordinator &make()
    {
        coordinator = std::make_unique<StoryCoordinator>(configuration);
        return *coordinator;
    }

    // A coordinator over `stories`, loaded, with the first selected and its checks applied.
    StoryCoordinator &loaded(const QList<StoryDocument> &stories)
    {
        for (const StoryDocument &story : stories)
            library->save(story);
        make();
        await(coordinator->loadLibrary());
        settle();
        return *coordinator;
    }

    // Lets the selected story's checks arrive.
    void settle()
    {
        coordinator->compatibilityNotice(); // a read starts the checks when none are known
        QTRY_VERIFY_WITH_TIMEOUT(!coordinator->isCheckingSelectedStory(), 60000);
    }

    StoryCoordinatorProbe probe() { return StoryCoordinatorProbe(*coordinator); }
};

// A story with the given markers in its extensions.
inline StoryDocument markedStory(const QString &id, const JSONValue::Object &markers = {},
                                 double updatedAt = 1767225600456)
{
    StoryDocument story = storyDocument(id, QStringLiteral("Story ") + id, updatedAt);
    for (auto it = markers.begin(); it != markers.end(); ++it)
        story.extensions.insert(it.key(), it.value());
    return story;
}

// The message of the error `call` throws; empty when it succeeds.
inline QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const TessaryError &error) {
        return error.message();
    }
    return QString();
}

// Counts the announcements of each field.
class CoordinatorFieldSpy {
public:
    explicit CoordinatorFieldSpy(StoryCoordinator &coordinator)
        : m_spy(&coordinator, &StoryCoordinator::fieldChanged)
    {}

    int count(StoryCoordinatorField field) const
    {
        int n = 0;
        for (const QList<QVariant> &arguments : m_spy)
            n += arguments.at(0).value<StoryCoordinatorField>() == field ? 1 : 0;
        return n;
    }
    int total() const { return int(m_spy.size()); }
    void clear() { m_spy.clear(); }

private:
    QSignalSpy m_spy;
};

} // namespace tessary::test

Q_DECLARE_METATYPE(tessary::MediaImageJob)
