// One story turn outside the stream: the gates, the prompt, the reply read, validated and
// applied, and the save, with a narrator that answers at once, on a played story of 10, 100 and
// 1,000 scenes (each with a Special receipt and an edit-history event), kept in memory or in a
// library on disk.
//
// BM_TurnOutsideTheStream: the whole turn as the player waits for it (wall time, up to the new
// story's checks), what it costs the interface thread (interfaceMs: its processor time; startMs
// of it in the call that starts the turn; longestStallMs: the longest wall-clock stretch without
// a turn of the event loop, longestThreadMs the same in its processor time, InterfaceStall.h), the
// replays of the whole story (checkReplays: by the gates' checks, per turn; replays: every one
// the turn made, its own inside the validation and the scene's application included), and how
// many script contexts the turn made (scriptContexts: one script engine each; stays the same
// whatever the story's length). Target: at most 60 ms at 10 scenes, growing linearly to at most
// 600 ms at 1,000; the interface thread never holds on for more than 16 ms, as the turn's heavy
// steps run on worker threads.
#include <QCoro/QCoroTask>

#include "CloudMediaScheduler.h"
#include "InterfaceStall.h"
#include "InMemoryCredentialStore.h"
#include "InferenceBackend.h"
#include "LocalAdmissionWrapping.h"
#include "PrivateStoryLibraryStore.h"
#include "ProviderAdapter.h"
#include "ProviderRegistry.h"
#include "ProviderRouter.h"
#include "ProviderSettingsStore.h"
#include "SpecialTurnStory.h"
#include "StoryLibraryStore.h"
#include "StoryContracts.h"
#include "StoryCoordinator.h"
#include "StoryMechanicsReplay.h"
#include "SystemResourceSnapshot.h"
#include "TessaryAdmission.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

double turnThreadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

const QString narratorReply = uR"({"narration":"The tide turns again.","imagePrompt":"A lighthouse",)"
                              uR"("choices":[{"text":"Press on"},{"text":"Rest"}]})"_s;

// A narrator that sends its whole reply at once.
class InstantNarrator final : public ToolSupportingInferenceBackend {
public:
    QCoro::Task<QList<LocalModel>> listModels() override { co_return QList<LocalModel>{}; }
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage>, QString, QList<ToolDefinition>,
                                                std::optional<ToolChoice>, GenerationContext) override
    {
        auto [stream, continuation] = AsyncStream<InferenceEvent>::make();
        continuation.yield(InferenceEvent::token(narratorReply));
        continuation.finish();
        return std::move(stream);
    }
};

class NarratorAdapter final : public ProviderAdapter {
public:
    explicit NarratorAdapter(ModelDescriptor model)
        : ProviderAdapter(tessary::descriptor(ProviderID::localKelvo))
        , m_model(std::move(model))
    {}
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken) override
    {
        co_return QList<ModelDescriptor>{m_model};
    }
    QList<ModelDescriptor> fallbackModels() const override { return {m_model}; }

private:
    ModelDescriptor m_model;
};

class NoAdmission final : public LocalAdmissionWrapping {
public:
    std::shared_ptr<ToolSupportingInferenceBackend>
    admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend> backend, std::shared_ptr<TessaryAdmission>,
                        std::optional<quint64>, SystemResourceSource, std::shared_ptr<IdleModelReclaiming>, bool,
                        bool) override
    {
        return backend;
    }
    std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating> backend,
                                                          std::shared_ptr<TessaryAdmission>, SystemResourceSource,
                                                          ModelDescriptor,
                                                          std::shared_ptr<IdleModelReclaiming>) override
    {
        return backend;
    }
};

ModelDescriptor narratorModel()
{
    ModelDescriptor model;
    model.id = ModelID(ProviderID::localKelvo, u"narrator"_s);
    model.displayName = u"Narrator"_s;
    model.capabilities = {ModelCapability::chat};
    model.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(model.capabilities, CapabilityEvidenceSource::curatedVerification);
    model.provenance = CatalogProvenance::curated;
    model.routingPolicy = ModelRoutingPolicy::direct;
    return model;
}

// Runs the event loop until `done`; the meter's timer keeps it turning.
template <typename Done>
void runUntil(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_TurnOutsideTheStream(benchmark::State &state)
{
    const int scenes = int(state.range(0));
    const bool onDisk = state.range(1) != 0;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    ProviderSettingsStore settings(*defaults, std::make_shared<InMemoryCredentialStore>(),
                                   QSet<ProviderID>{ProviderID::localKelvo});
    settings.setCredentialProviders({ProviderID::localKelvo});
    auto registry = std::make_shared<ProviderRegistry>(
        QList<std::shared_ptr<ProviderAdapter>>{std::make_shared<NarratorAdapter>(narratorModel())},
        [store = &settings]() -> QCoro::Task<ProviderSettingsSnapshot> { co_return co_await store->snapshot(); });
    CloudMediaScheduler scheduler;
    auto checkReplays = std::make_shared<std::atomic<int>>(0);

    StoryCoordinator::Configuration configuration;
    QTemporaryDir folder;
    std::shared_ptr<StoryLibraryStoring> store;
    if (onDisk) {
        StoryLibraryStore::Configuration disk;
        disk.rootDirectory = folder.path() + u"/Stories"_s;
        store = std::make_shared<StoryLibraryStore>(disk);
    } else {
        store = std::make_shared<PrivateStoryLibraryStore>(PrivateStoryLibraryStore::defaultLoadImageData({}));
    }
    StoryDocument story;
    story.id = u"played"_s;
    story.title = u"The Lighthouse"_s;
    story.opening = u"A storm."_s;
    story.createdAt = 1767225600123;
    story.updatedAt = 1767225600456;
    const StoryDocument played = bench::withSpecialTurns(std::move(story), scenes);
    store->save(played);
    configuration.store = store;
    configuration.registry = registry;
    configuration.router = std::make_shared<ProviderRouter>(
        registry, ProviderRouter::ChatBackends{{ProviderID::localKelvo, std::make_shared<InstantNarrator>()}},
        ProviderRouter::ImageBackends{}, &SystemResourceSnapshot::current, std::make_shared<TessaryAdmission>(),
        nullptr, std::make_shared<NoAdmission>());
    configuration.settings = &settings;
    configuration.availableProviders = {ProviderID::localKelvo};
    configuration.cloudScheduler = &scheduler;
    configuration.isRunningUnderTests = true;
    configuration.checks = StoryChecks::shipped();
    const auto replayStory = configuration.checks.mechanics;
    configuration.checks.mechanics = [replayStory, checkReplays](const StoryDocument &document) {
        ++*checkReplays;
        return replayStory(document);
    };
    StoryCoordinator coordinator(configuration);
    QCoro::waitFor(coordinator.loadLibrary());
    QCoro::waitFor(coordinator.refreshModels(false));
    settings.setSelectedStoryTextModel(narratorModel().id);

    double interfaceSeconds = 0;
    double startSeconds = 0;
    bench::InterfaceStallMeter stalls;
    int turns = 0;
    for (auto _ : state) {
        // Each turn starts from the same story, its checks already there, as after a reading pause.
        state.PauseTiming();
        store->save(played);
        QCoro::waitFor(coordinator.loadLibrary());
        coordinator.invalidateCaches();
        coordinator.compatibilityNotice();
        while (coordinator.isCheckingSelectedStory())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const int checkReplaysBefore = *checkReplays;
        const qsizetype replaysBefore = StoryContractScripts::shared().replaysMade();
        const qsizetype contextsBefore = StoryContractScripts::shared().contextsMade();
        state.ResumeTiming();

        const double before = turnThreadSeconds();
        stalls.start();
        coordinator.setCustomAction(u"Press on"_s);
        coordinator.submitCustomAction();
        startSeconds += turnThreadSeconds() - before;
        runUntil([&] { return !coordinator.isGenerating(); });
        // The turn is over for the player once the new story's checks let them act again.
        coordinator.compatibilityNotice();
        runUntil([&] { return !coordinator.isCheckingSelectedStory(); });
        stalls.stop();
        interfaceSeconds += turnThreadSeconds() - before;
        const qsizetype contextsMade = StoryContractScripts::shared().contextsMade() - contextsBefore;
        // No image model is chosen: the illustration that follows the turn says so, and that is all.
        if ((coordinator.errorMessage() && !coordinator.isIllustrationError())
            || coordinator.documents().first().scenes.size() != played.scenes.size() + 1 || !coordinator.canContinue())
            state.SkipWithError(qPrintable(coordinator.errorMessage().value_or(u"no scene was applied"_s)));
        state.counters["checkReplays"] = double(*checkReplays - checkReplaysBefore);
        state.counters["replays"] = double(StoryContractScripts::shared().replaysMade() - replaysBefore);
        state.counters["scriptContexts"] = double(contextsMade);
        ++turns;
    }
    state.counters["interfaceMs"] = interfaceSeconds * 1000 / double(std::max(turns, 1));
    state.counters["startMs"] = startSeconds * 1000 / double(std::max(turns, 1));
    state.counters["longestStallMs"] = stalls.longestMs();
    state.counters["longestThreadMs"] = stalls.longestThreadMs();
}
BENCHMARK(BM_TurnOutsideTheStream)
    ->ArgNames({"scenes", "onDisk"})
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
