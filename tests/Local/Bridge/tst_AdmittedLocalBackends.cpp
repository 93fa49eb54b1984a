/*
 * Checks that local chat and image streams start only once a shared one-task gate admits them, and
 * that the gate is freed only when the stream's cleanup is confirmed. Scripted backends count how
 * often a stream was asked of them, a manual clock drives the waits for memory, and Fixture ties
 * both to one gate. A typical test sets a memory reading, collects a stream, compares its error or
 * reply and probes the gate. Some chat tests use the real client against a scenario bridge, to see
 * which requests go out.
 */
#include "AdmittedLocalChatBackend.h"
#include "AdmittedLocalImageBackend.h"
#include "BridgeClientTestSupport.h"
#include "InferenceError.h"
#include "LocalCleanupSignal.h"
#include "LocalMemoryShortfall.h"
#include "ManualClock.h"
#include "OllamaIdleModelReclaimer.h"
#include "ProviderError.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Pressure = SystemResourceSnapshot::Pressure;

// The other memory figure stays at 16 GiB, so a test picks the outcome through the active part.
// With a requirement of 8 GiB, memory(11) is short, since 11 + 8 = 19, and memory(2) fits, since 2
// + 8 = 10.
SystemResourceSnapshot memory(quint64 activeGiB, Pressure pressure = Pressure::normal)
{
    return {activeGiB * GiB, 16 * GiB, pressure, SystemResourceSnapshot::ThermalState::nominal};
}

// A cleanup that succeeds, fails, or waits until the test opens it.
struct Gate {
    // Shared by pointer between the test and the registered cleanup, so the test can change these
    // fields while a cleanup waits or between two attempts.
    bool holds = false;
    std::exception_ptr failure;
    LocalCleanupSignal signal;
    int runs = 0;
};

QCoro::Task<> runGate(std::shared_ptr<Gate> gate)
{
    // Counted before the wait, so a test can tell that a held cleanup has begun although it has
    // not ended.
    ++gate->runs;
    if (gate->holds) {
        // The wait is on a copy held in the coroutine; finish() on the gate's own signal still
        // ends it, which leaseWaitsForTheWrappedCleanups relies on.
        const LocalCleanupSignal signal = gate->signal;
        co_await signal.wait();
    }
    // Read after the wait and again on each run, so a test that clears the failure between two
    // retries makes the next one succeed.
    if (gate->failure)
        std::rethrow_exception(gate->failure);
}

// Chat backend that replays fixed events. Its requirement, events and cleanup are public so that a
// test can set them before the stream is asked for.
class ScriptedChat final : public ToolSupportingInferenceBackend, public LocalChatMemoryReporting {
public:
    quint64 requirement = 2 * GiB;
    QList<InferenceEvent> events{InferenceEvent::token(u"hi"_s), InferenceEvent::completed()};
    // Leaves the stream open after the scripted events, so that it ends only when the consumer
    // drops it.
    bool endless = false;
    std::shared_ptr<Gate> cleanup = std::make_shared<Gate>();
    // Counts the calls for a stream. A value of 0 after a refusal proves that the gate refused
    // before the wrapped backend was asked.
    int built = 0;

    QCoro::Task<QList<LocalModel>> listModels() override { co_return QList<LocalModel>{LocalModel{u"m"_s, {}}}; }
    QCoro::Task<quint64> memoryRequirement(QString) override { co_return quint64(requirement); }

    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage>, QString, QList<ToolDefinition>,
                                                std::optional<ToolChoice>, GenerationContext context) override
    {
        ++built;
        auto [stream, out] = AsyncStream<InferenceEvent>::make();
        if (context.cleanup) {
            // The lambda captures this local pointer rather than the backend itself, so the
            // cleanup can still run after the backend is gone.
            const std::shared_ptr<Gate> gate = cleanup;
            // Registered before the first event goes out, so a consumer that stops after one token
            // already has a cleanup to run.
            context.cleanup->add([gate] { return runGate(gate); });
        }
        for (const InferenceEvent &event : events)
            out.yield(event);
        if (!endless)
            out.finish();
        // A structured binding is not moved implicitly on return, so the move has to be written
        // out.
        return std::move(stream);
    }
};

// Stands in for the reclaimer: it releases nothing, but records each request and answers with the
// result the test has set. Memory changes only when the test changes the fixture's reading.
class Reclaimer final : public IdleModelReclaiming {
public:
    std::optional<Result> result;
    QList<std::optional<QString>> asked;
    // What memory looks like once the release has shown.
    std::function<void()> onRelease;

    QCoro::Task<std::optional<Result>> reclaimIdleModels(std::optional<QString> keep) override
    {
        // Keeps one entry per call, so a test can check both how often the reclaimer was asked and
        // which model it was told to keep.
        asked.append(keep);
        if (onRelease)
            onRelease();
        // Returns a copy, so the scripted result is there for a later call too.
        co_return std::optional<Result>(result);
    }
    // Three seconds at 250 ms each make 12 intervals, which bounds how many ticks a test needs
    // before the wait for memory gives up.
    Duration memoryWait() const override { return std::chrono::seconds(3); }
    Duration interval() const override { return std::chrono::milliseconds(250); }
};

// One gate with everything an admission consults. The backends made from one fixture share its
// gate, so a lease taken through one of them, or directly by the test, blocks the others.
struct Fixture {
    std::shared_ptr<TessaryAdmission> admission = std::make_shared<TessaryAdmission>();
    std::shared_ptr<ScriptedChat> chat = std::make_shared<ScriptedChat>();
    std::shared_ptr<Reclaimer> reclaimer = std::make_shared<Reclaimer>();
    std::shared_ptr<LocalImageAdmissionRecovery> recovery = std::make_shared<LocalImageAdmissionRecovery>();
    ManualClock clock;
    SystemResourceSnapshot reading = memory(2);
    int readings = 0;

    // The environment points back at this fixture for the readings and at its clock, so the
    // fixture must outlive the backends and streams made from it.
    AdmittedLocalStream::Environment environment()
    {
        return {admission,
                [this] {
                    // Reads the current value on each call, so a test can free memory in the
                    // middle of a wait. The count shows whether, and how often, memory was looked
                    // at.
                    ++readings;
                    return reading;
                },
                reclaimer, &clock, recovery};
    }

    // Builds a new wrapper on each call around the same scripted chat and gate, so `built` adds up
    // over all wrappers of the fixture.
    std::shared_ptr<AdmittedLocalChatBackend> admitted(bool loadAnyway = false, bool checksMemory = true)
    {
        return std::make_shared<AdmittedLocalChatBackend>(
            AdmittedLocalChatBackend::Configuration{chat, environment(), std::nullopt, loadAnyway, checksMemory});
    }

    // The gate's state, as the next request sees it.
    std::optional<LocalAdmissionRefusal> probe()
    {
        try {
            // Asks for 0 bytes with plenty of memory, so that only a held gate should refuse. The
            // lease is given back at once, which leaves the gate as it was found.
            const QUuid lease = admission->admit(u"probe"_s, 0, memory(2), true, false);
            admission->release(lease);
        } catch (const LocalAdmissionRefusal &refusal) {
            return refusal;
        }
        return std::nullopt;
    }
    // Gives the holder's label, or an empty string when the gate is free or the refusal is not a
    // busy one.
    QString busyLabel()
    {
        const auto refusal = probe();
        return refusal && refusal->isBusy() ? refusal->reason().label : QString();
    }
};

// The model is always "llama3", the name the reclaim tests expect to see as the one to keep. With
// no `cleanup`, the consumer has no cleanup list of its own, yet the backend's cleanups still have
// to run before the gate is free.
AsyncStream<InferenceEvent> chatStream(const std::shared_ptr<AdmittedLocalChatBackend> &backend,
                                       std::shared_ptr<LocalStreamCleanup> cleanup = nullptr)
{
    return backend->stream({ChatMessage(ChatMessage::Role::user, u"x"_s)}, u"llama3"_s,
                           GenerationContext{false, std::move(cleanup), {}});
}

// Runs `stream` in the background while the test moves the manual clock.
struct Background {
    Collected result;
    bool done = false;
};

std::shared_ptr<Background> inBackground(AsyncStream<InferenceEvent> stream)
{
    auto background = std::make_shared<Background>();
    // The stream moves to shared ownership because the detached coroutine goes on using it after
    // this function has returned.
    auto events = std::make_shared<AsyncStream<InferenceEvent>>(std::move(stream));
    startDetached([background, events]() -> QCoro::Task<> {
        background->result = co_await collectAll(events);
        background->done = true;
    });
    return background;
}

// Moves the clock one interval on and waits until the waiting admission has read memory
// again (reading and going back to sleep happen in one step) or has ended.
void tick(Fixture &fixture, const Background &background)
{
    // Taken before the clock moves, since the advance itself may wake the sleeper and cause the
    // reading. The step of 250 ms equals Reclaimer::interval(); a shorter one would not wake it
    // and the check would time out.
    const int before = fixture.readings;
    fixture.clock.advance(std::chrono::milliseconds(250));
    QTRY_VERIFY(fixture.readings > before || background.done);
}

// Without `bytes` the descriptor carries no memory figure at all, which is a different case from a
// figure of 0; the size estimate table below covers both.
ModelDescriptor imageModel(const QString &id, std::optional<ImageModelOptions> options,
                           std::optional<std::uint64_t> bytes = std::nullopt)
{
    ModelDescriptor descriptor;
    descriptor.id = ModelID(id);
    descriptor.capabilities = {ModelCapability::images};
    descriptor.imageOptions = std::move(options);
    descriptor.memoryRequirementBytes = bytes;
    return descriptor;
}

// An absent `bySize` table and a table that lacks the requested size lead to different estimates,
// so the optional must not be replaced by an empty map.
ImageModelOptions options(const QStringList &sizes, std::optional<QString> policy = std::nullopt,
                          std::optional<QMap<QString, std::uint64_t>> bySize = std::nullopt,
                          std::optional<QString> defaultSize = std::nullopt)
{
    ImageModelOptions result;
    result.supportedSizes = sizes;
    result.memoryPolicy = std::move(policy);
    result.memoryRequirementsBySize = std::move(bySize);
    result.defaultSize = std::move(defaultSize);
    return result;
}

// Image backend that ends each stream with a cancelled event. It adds a cleanup only when
// `cleanupFailure` is set, and that cleanup fails on each run, so a lease held by it can go only
// through the recovery.
class ScriptedImages final : public ImageGenerating {
public:
    std::exception_ptr cleanupFailure;
    int built = 0;

    QCoro::Task<QList<ModelDescriptor>> imageModels() override { co_return QList<ModelDescriptor>(); }
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest, ModelDescriptor,
                                               GenerationContext context) override
    {
        ++built;
        auto [stream, out] = AsyncStream<ImageGenerationEvent>::make();
        if (context.cleanup && cleanupFailure) {
            auto gate = std::make_shared<Gate>();
            gate->failure = cleanupFailure;
            context.cleanup->add([gate] { return runGate(gate); });
        }
        out.yield(ImageGenerationEvent::queued());
        out.yield(ImageGenerationEvent::cancelled());
        out.finish();
        return std::move(stream);
    }
};

// Reads the stream to its end and returns the thrown error as a value instead of letting it
// escape. The shared pointer is a by-value parameter, so the coroutine frame keeps the stream
// alive across its suspensions.
QCoro::Task<CapturedError> drainImages(std::shared_ptr<AsyncStream<ImageGenerationEvent>> stream)
{
    CapturedError captured;
    try {
        while (co_await stream->next()) {
        }
    } catch (...) {
        captured.error = std::current_exception();
    }
    co_return captured;
}

// Null means that the stream ended without an error.
std::exception_ptr drain(AsyncStream<ImageGenerationEvent> stream)
{
    return await(drainImages(std::make_shared<AsyncStream<ImageGenerationEvent>>(std::move(stream)))).error;
}

// The admitted chat over the real clients against the bridge in scenario mode: the requirement
// comes from the bridge's health, the release from its release endpoint, the reply and the stop
// from its chat endpoints.
struct OverTheBridge {
    // Declared first and so destroyed last: the reclaimer below holds a pointer to this fixture's
    // clock.
    Fixture local;
    ScenarioBridge bridge;
    std::shared_ptr<KelvoInferenceBackend> kelvo;
    std::shared_ptr<OllamaIdleModelReclaimer> reclaimer;

    // The requirement is a double because JSON numbers are; 8 GiB is a power of two and so stays
    // exact. `release` is the bridge's whole answer to a release request.
    OverTheBridge(double requirementBytes, const QJsonObject &release)
        : bridge({{u"health"_s, health(14, {model(u"llama3"_s, {{u"memory_requirement_bytes"_s, requirementBytes}})})},
                  {u"chat"_s, stream({content(u"Hello"_s), u"data: [DONE]\n\n"_s})},
                  {u"chat_cancel"_s, stopped(true)},
                  {u"release"_s, release}})
    {
        kelvo = std::make_shared<KelvoInferenceBackend>(bridge.baseURL(), std::make_shared<KelvoHTTPClient>());
        OllamaIdleModelReclaimer::Configuration configuration;
        configuration.bridgeURL = bridge.baseURL();
        // Ollama itself is asked only by the Unload command.
        configuration.baseURL = QUrl(u"http://127.0.0.1:9"_s);
        configuration.session = std::make_shared<KelvoHTTPClient>();
        // The real reclaimer waits on the fixture's manual clock, so tick() drives it just as it
        // drives the scripted one.
        configuration.clock = &local.clock;
        reclaimer = std::make_shared<OllamaIdleModelReclaimer>(configuration);
    }

    // Load anyway has to be set in two places: on the client, so that the bridge is told, and in
    // the configuration, so that the gate lets the request in.
    std::shared_ptr<AdmittedLocalChatBackend> admitted(bool loadAnyway = false)
    {
        AdmittedLocalStream::Environment environment = local.environment();
        // Replaces the reclaimer in this copy of the environment only; the fixture's scripted one
        // stays in place but is not asked.
        environment.reclaimer = reclaimer;
        const std::shared_ptr<ToolSupportingInferenceBackend> backend =
            loadAnyway ? kelvo->withLoadAnyway() : std::shared_ptr<ToolSupportingInferenceBackend>(kelvo);
        return std::make_shared<AdmittedLocalChatBackend>(
            AdmittedLocalChatBackend::Configuration{backend, environment, std::nullopt, loadAnyway});
    }

    // The requests that reached the bridge, the stop's job left out.
    QStringList requests() const
    {
        QStringList lines = bridge.requests();
        // The loop edits this method's own copy of the list by reference. Cutting off the job's
        // identifier gives the tests a fixed line to compare with.
        for (QString &line : lines) {
            if (line.startsWith(u"POST /api/chat/cancel/"_s))
                line = u"POST /api/chat/cancel/"_s;
        }
        return lines;
    }
};

// Answer of the release endpoint. An empty `names` means that nothing was freed, so the admission
// has no reason to wait for memory; `busy` lists the models left loaded because others use them.
QJsonObject released(const QStringList &names, const QStringList &busy = {})
{
    return QJsonObject{{u"json"_s, QJsonObject{{u"released"_s, QJsonArray::fromStringList(names)},
                                               {u"busy"_s, QJsonArray::fromStringList(busy)}}}};
}

} // namespace

// Each test that needs the gate builds its own fixture, so a lease left held in one test cannot
// refuse a stream in the next.
class tst_AdmittedLocalBackends : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void busyGateNamesItsHolder()
    {
        Fixture fixture;
        // Takes the gate directly, as another local task would. Memory would suffice for both, 2 +
        // 1 + 2 GiB out of 16, so the refusal can come only from the held gate.
        const QUuid speech = fixture.admission->admit(u"speech generation"_s, GiB, memory(2), false, false);
        const Collected reply = collect(chatStream(fixture.admitted()));
        const auto refusal = reply.errorAs<LocalAdmissionRefusal>();
        QVERIFY(refusal && refusal->isBusy());
        QCOMPARE(refusal->message(), u"Local generation is busy with speech generation. Wait for it to finish or "
                                     "cancel it before starting another local task."_s);
        QCOMPARE(fixture.chat->built, 0);
        // A busy refusal comes before any reclaiming: freeing memory would not free the gate.
        QVERIFY(fixture.reclaimer->asked.isEmpty());
        // Load anyway does not get past a busy gate either.
        QVERIFY(collect(chatStream(fixture.admitted(true))).errorAs<LocalAdmissionRefusal>()->isBusy());
        fixture.admission->release(speech);
        QVERIFY(!fixture.probe());
        // Listing never touches the gate.
        QCOMPARE(await(fixture.admitted()->listModels()).size(), 1);
    }

    void admittedStreamReleasesAfterItsCleanups()
    {
        Fixture fixture;
        auto consumer = std::make_shared<LocalStreamCleanup>();
        const Collected reply = collect(chatStream(fixture.admitted(), consumer));
        QVERIFY(!reply.error);
        QCOMPARE(reply.text(), u"hi"_s);
        // The count is already 1 although the consumer has not run its own cleanups yet, so the
        // wrapper ran them when the stream ended.
        QCOMPARE(fixture.chat->cleanup->runs, 1);
        QVERIFY(!fixture.probe());
        // Running the consumer's cleanups after the stream has cleaned up must succeed, not report
        // an error.
        QVERIFY(!runCleanups(consumer));
    }

    // Memory short: the reclaimer releases a model, memory is read every interval until it
    // fits, and the second admission gets in.
    void reclaimsWaitsAndTriesAgain()
    {
        Fixture fixture;
        fixture.chat->requirement = 8 * GiB;
        // 11 + 8 = 19 GiB is over the 16, so the first admission fails and the reclaimer is asked.
        fixture.reading = memory(11);
        fixture.reclaimer->result = IdleModelReclaiming::Result{{u"idle"_s}, {}};
        const auto background = inBackground(chatStream(fixture.admitted()));
        // The clock may move only once the admission is asleep on it; an earlier advance would
        // wake nobody.
        QTRY_COMPARE(fixture.clock.sleeperCount(), 1);
        const int before = fixture.readings;
        tick(fixture, *background);
        // One interval brings exactly one reading, and while that is still short the stream goes
        // back to waiting.
        QCOMPARE(fixture.readings, before + 1);
        QVERIFY(!background->done);
        fixture.reading = memory(2);
        tick(fixture, *background);
        QTRY_VERIFY(background->done);
        QVERIFY(!background->result.error);
        // Asked once, not once per interval, and told to keep the model this request is about to
        // use.
        QCOMPARE(fixture.reclaimer->asked, (QList<std::optional<QString>>{u"llama3"_s}));
        QCOMPARE(fixture.chat->built, 1);
    }

    void stillShortAfterTheWaitNamesModelsInUse()
    {
        Fixture fixture;
        fixture.chat->requirement = 8 * GiB;
        fixture.reading = memory(11);
        // A released model starts the wait, and the two models in use are remembered for the
        // refusal that follows it.
        fixture.reclaimer->result = IdleModelReclaiming::Result{{u"idle"_s}, {u"llava"_s, u"qwen3"_s}};
        const auto background = inBackground(chatStream(fixture.admitted()));
        QTRY_COMPARE(fixture.clock.sleeperCount(), 1);
        // Twelve ticks cover the 3 seconds; the limit of 20 leaves room and still ends the loop if
        // the wait never gives up.
        for (int step = 0; step < 20 && !background->done; ++step)
            tick(fixture, *background);
        QTRY_VERIFY(background->done);
        const auto refusal = background->result.errorAs<LocalAdmissionRefusal>();
        // Unlike a busy gate, a shortage of memory can be overridden, so the refusal offers load
        // anyway.
        QVERIFY(refusal && !refusal->isBusy() && refusal->canLoadAnyway());
        QVERIFY(
            refusal->message().endsWith(u" llava and qwen3 are in use by another app, so they were left loaded."_s));
        QCOMPARE(fixture.chat->built, 0);
    }

    void nothingReleased()
    {
        Fixture fixture;
        fixture.chat->requirement = 8 * GiB;
        fixture.reading = memory(11);
        // Nothing was released, so waiting could not help and the refusal comes at once. The clock
        // is never moved here, so a wait would not end.
        fixture.reclaimer->result = IdleModelReclaiming::Result{{}, {u"llava"_s}};
        const auto refusal = collect(chatStream(fixture.admitted())).errorAs<LocalAdmissionRefusal>();
        QVERIFY(refusal && refusal->canLoadAnyway());
        QVERIFY(refusal->message().endsWith(u" llava is in use by another app, so it was left loaded."_s));
        QCOMPARE(fixture.clock.sleeperCount(), 0);
    }

    void loadAnyway_data()
    {
        QTest::addColumn<int>("pressure");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("normal") << int(Pressure::normal) << true;
        QTest::newRow("warning") << int(Pressure::warning) << false;
    }

    // Load anyway gets in on the second attempt, and only at normal pressure.
    void loadAnyway()
    {
        QFETCH(int, pressure);
        QFETCH(bool, admitted);
        Fixture fixture;
        fixture.chat->requirement = 8 * GiB;
        fixture.reading = memory(11, Pressure(pressure));
        // Neither released nor in use: the reclaimer has nothing to offer, which leaves load
        // anyway as the only way in.
        fixture.reclaimer->result = IdleModelReclaiming::Result{};
        const Collected reply = collect(chatStream(fixture.admitted(true)));
        QCOMPARE(!reply.error, admitted);
        QCOMPARE(fixture.chat->built, admitted ? 1 : 0);
        // The request already carried load anyway, so the refusal must not offer it again.
        if (!admitted)
            QVERIFY(!reply.errorAs<LocalAdmissionRefusal>()->canLoadAnyway());
        // Holds for both rows: the admitted stream has given its lease back and the refused one
        // kept none.
        QVERIFY(!fixture.probe());
    }

    // A model of the user's own server without a memory figure: memory is not judged at the
    // gate, but one local task at a time still holds.
    void withoutMemoryCheckOnlyTheGateCounts()
    {
        Fixture fixture;
        // Would fail on both counts if it were judged: 15 + 2 = 17 GiB is over the 16, and the
        // pressure is critical.
        fixture.reading = memory(15, Pressure::critical);
        const Collected reply = collect(chatStream(fixture.admitted(false, false)));
        QVERIFY(!reply.error);
        QCOMPARE(reply.text(), u"hi"_s);
        // Memory is not even read when the check is off.
        QCOMPARE(fixture.readings, 0);
        QVERIFY(!fixture.probe());

        const QUuid speech = fixture.admission->admit(u"speech generation"_s, GiB, memory(2), false, false);
        QVERIFY(collect(chatStream(fixture.admitted(false, false))).errorAs<LocalAdmissionRefusal>()->isBusy());
        // Still the one stream from the first reply; the busy refusal did not reach the backend.
        QCOMPARE(fixture.chat->built, 1);
        fixture.admission->release(speech);
    }

    // The consumer stops mid-reply: the lease stays until the wrapped cleanups succeed.
    void leaseWaitsForTheWrappedCleanups()
    {
        Fixture fixture;
        fixture.chat->endless = true;
        fixture.chat->cleanup->holds = true;
        auto consumer = std::make_shared<LocalStreamCleanup>();
        {
            // The inner scope is what stops the reply: on leaving it the last handle to the
            // endless stream goes, as when a consumer walks away after one token.
            auto events = std::make_shared<AsyncStream<InferenceEvent>>(chatStream(fixture.admitted(), consumer));
            QCOMPARE(
                await([](std::shared_ptr<AsyncStream<InferenceEvent>> s) -> QCoro::Task<std::optional<InferenceEvent>> {
                    co_return co_await s->next();
                }(events)),
                std::optional(InferenceEvent::token(u"hi"_s)));
        }
        QTRY_COMPARE(fixture.chat->cleanup->runs, 1);
        // The cleanup is running but has not failed, so the label is still the plain one, without
        // "awaiting confirmed cleanup".
        QCOMPARE(fixture.busyLabel(), u"text generation"_s);
        bool consumerDone = false;
        startDetached([consumer, &consumerDone]() -> QCoro::Task<> {
            co_await consumer->runAll();
            consumerDone = true;
        });
        // Gives the consumer's coroutine a chance to finish too early before the next check says
        // that it has not.
        QCoreApplication::processEvents();
        QVERIFY(!consumerDone);
        fixture.chat->cleanup->signal.finish();
        QTRY_VERIFY(consumerDone);
        QVERIFY(!fixture.probe());
    }

    // The bridge does not confirm the stop of the chat job: the gate stays held, labelled,
    // until Retry Stop gets the confirmation.
    void unconfirmedBridgeStopHoldsTheGate()
    {
        Fixture fixture;
        ScenarioBridge bridge({{u"health"_s, health(14, {model(u"llama3"_s, {{u"memory_requirement_bytes"_s, 2e9}})})},
                               {u"chat"_s, stream({content(u"Hello"_s), u"data: [DONE]\n\n"_s})},
                               {u"chat_cancel"_s, QJsonArray{stopped(false), stopped(false), stopped(true)}}});
        auto kelvo = std::make_shared<KelvoInferenceBackend>(bridge.baseURL(), std::make_shared<KelvoHTTPClient>());
        auto admitted = std::make_shared<AdmittedLocalChatBackend>(
            AdmittedLocalChatBackend::Configuration{kelvo, fixture.environment(), std::nullopt, false});
        auto consumer = std::make_shared<LocalStreamCleanup>();
        const Collected reply = collect(chatStream(admitted, consumer));
        // The reply arrives in full; the pending stop is reported besides the text, not in place
        // of it.
        QCOMPARE(reply.text(), u"Hello"_s);
        const auto pending = reply.errorAs<LocalTextStopPending>();
        QVERIFY(pending && pending->holdsAdmission());
        QCOMPARE(fixture.busyLabel(), u"text generation awaiting confirmed cleanup"_s);
        QCOMPARE(bridge.count(u"/api/chat/cancel/"_s), 1);
        // The consumer's own cleanup reports the same pending stop.
        QVERIFY(errorAs<LocalTextStopPending>(runCleanups(consumer)));
        // Reporting the pending stop again sends no further request; only retry() does.
        QCOMPARE(bridge.count(u"/api/chat/cancel/"_s), 1);

        // A non-null result is the error of the retry, so this one failed and the gate stays held.
        QVERIFY(call(pending->retry()));
        QCOMPARE(bridge.count(u"/api/chat/cancel/"_s), 2);
        QCOMPARE(fixture.busyLabel(), u"text generation awaiting confirmed cleanup"_s);
        QVERIFY(!call(pending->retry()));
        QCOMPARE(bridge.count(u"/api/chat/cancel/"_s), 3);
        QVERIFY(!fixture.probe());
    }

    // Another local task holds the gate: nothing is sent to the bridge beyond the health it
    // reads for the requirement, and nothing is released.
    void busyRefusalOverTheBridge()
    {
        // The requirement of 2e9 bytes, about 1.9 GiB, would fit easily, so a refusal here is not
        // about memory.
        OverTheBridge stack(2e9, released({}));
        const QUuid speech = stack.local.admission->admit(u"speech generation"_s, GiB, memory(2), false, false);
        const auto refusal = collect(chatStream(stack.admitted())).errorAs<LocalAdmissionRefusal>();
        QVERIFY(refusal && refusal->isBusy());
        QVERIFY(refusal->message().contains(u"speech generation"_s));
        QCOMPARE(stack.bridge.count(u"/api/chat"_s), 0);
        QCOMPARE(stack.bridge.count(u"/api/ollama/release"_s), 0);
        stack.local.admission->release(speech);
    }

    // Short of memory: the bridge releases an idle model, memory is read every interval until
    // the model fits, the second admission gets in, and the lease goes once the stop of the
    // job is confirmed.
    void reclaimPollAndSecondAdmitOverTheBridge()
    {
        // The health answer supplies the 8 GiB and the release answer names one freed model, which
        // is what starts the wait.
        OverTheBridge stack(8.0 * GiB, released({u"idle:latest"_s}));
        stack.local.reading = memory(11);
        const auto background = inBackground(chatStream(stack.admitted()));
        QTRY_COMPARE(stack.local.clock.sleeperCount(), 1);
        tick(stack.local, *background);
        QVERIFY(!background->done);
        stack.local.reading = memory(2);
        tick(stack.local, *background);
        QTRY_VERIFY(background->done);
        QVERIFY(!background->result.error);
        QCOMPARE(background->result.text(), u"Hello"_s);
        QCOMPARE(stack.bridge.lastBody(u"/api/ollama/release"_s), (QJsonObject{{u"keep"_s, u"llama3"_s}}));
        const QStringList sent = stack.requests();
        // Checked before the order below, because indexOf() gives -1 for a missing line and would
        // make a release that was never sent look early.
        QCOMPARE(sent.count(u"POST /api/ollama/release"_s), 1);
        QVERIFY(sent.indexOf(u"POST /api/ollama/release"_s) < sent.indexOf(u"POST /api/chat"_s));
        // The stop goes out even though the reply ran to its normal end; its confirmation is what
        // frees the gate.
        QCOMPARE(sent.last(), u"POST /api/chat/cancel/"_s);
        QVERIFY(!stack.local.probe());
    }

    // Nothing to release and still short: the user's load anyway gets the second admission,
    // and the bridge is told to load anyway too.
    void loadAnywayOverTheBridge()
    {
        OverTheBridge stack(8.0 * GiB, released({}, {u"llava:latest"_s}));
        stack.local.reading = memory(11);
        // Both requests go through one stack, so the second also shows that the first refusal left
        // the gate free.
        const Collected refused = collect(chatStream(stack.admitted()));
        QVERIFY(refused.errorAs<LocalAdmissionRefusal>() && refused.errorAs<LocalAdmissionRefusal>()->canLoadAnyway());
        QCOMPARE(stack.bridge.count(u"/api/chat"_s), 0);

        const Collected reply = collect(chatStream(stack.admitted(true)));
        QVERIFY(!reply.error);
        QCOMPARE(reply.text(), u"Hello"_s);
        // The flag has to reach the bridge too, not only the gate on this side.
        QCOMPARE(stack.bridge.lastBody(u"/api/chat"_s).value(u"load_anyway"_s), QJsonValue(true));
        QCOMPARE(stack.local.clock.sleeperCount(), 0);
        QVERIFY(!stack.local.probe());
    }

    void cleanupFailureThatIsNoStopPending()
    {
        Fixture fixture;
        // An ordinary error, not a pending stop. The wrapper has to turn it into a
        // LocalTextStopPending, so that the consumer gets a retry and the gate stays held.
        fixture.chat->cleanup->failure = std::make_exception_ptr(InferenceError::server(u"still running"_s));
        const auto pending = collect(chatStream(fixture.admitted())).errorAs<LocalTextStopPending>();
        QVERIFY(pending && pending->holdsAdmission());
        QCOMPARE(fixture.busyLabel(), u"text generation awaiting confirmed cleanup"_s);
        QVERIFY(call(pending->retry()));
        QVERIFY(fixture.probe());
        // retry() runs the same cleanup again, so clearing the scripted failure is enough for the
        // next attempt to succeed and free the gate.
        fixture.chat->cleanup->failure = nullptr;
        QVERIFY(!call(pending->retry()));
        QVERIFY(!fixture.probe());
    }

    void imageStopPendingHoldsUntilEveryJobIsConfirmed()
    {
        Fixture fixture;
        const QUrl bridge(u"http://127.0.0.1:5300"_s);
        auto images = std::make_shared<ScriptedImages>();
        // Two jobs on one bridge are left unconfirmed. The lease is freed when both have been
        // reported finished for this same address.
        images->cleanupFailure = std::make_exception_ptr(KelvoImageStopPending({u"j1"_s, u"j2"_s}, bridge));
        const ModelDescriptor model = imageModel(u"localKelvo:flux"_s, std::nullopt, 4 * GiB);
        AdmittedLocalImageBackend admitted({images, fixture.environment(), model});
        ImageGenerationRequest request;
        // The request names the model without the "localKelvo:" prefix of the descriptor's
        // identifier; imageRequestMustMatchTheResolvedModel shows the full identifier being
        // refused.
        request.model = u"flux"_s;
        request.size = u"1024x1024"_s;
        const auto pending = errorAs<KelvoImageStopPending>(drain(admitted.generate(request, model, {})));
        QVERIFY(pending);
        QCOMPARE(pending->jobIDs(), (QStringList{u"j1"_s, u"j2"_s}));
        QCOMPARE(fixture.busyLabel(), u"image generation awaiting confirmed cleanup"_s);
        await(fixture.recovery->jobFinished(u"j1"_s, bridge));
        QVERIFY(fixture.probe());
        // The right job on the wrong port: 5301 is another bridge, whose job of the same name says
        // nothing about this one, so the gate stays held.
        await(fixture.recovery->jobFinished(u"j2"_s, QUrl(u"http://127.0.0.1:5301"_s)));
        QVERIFY(fixture.probe());
        await(fixture.recovery->jobFinished(u"j2"_s, bridge));
        QVERIFY(!fixture.probe());
    }

    void imageRequestMustMatchTheResolvedModel()
    {
        Fixture fixture;
        auto images = std::make_shared<ScriptedImages>();
        const ModelDescriptor model = imageModel(u"localKelvo:flux"_s, std::nullopt, 4 * GiB);
        AdmittedLocalImageBackend admitted({images, fixture.environment(), model});
        ImageGenerationRequest request;
        // The full identifier, prefix included, is not what a request may carry, so it counts as a
        // mismatch even though it equals the descriptor's own.
        request.model = u"localKelvo:flux"_s;
        const auto error = errorAs<ProviderError>(drain(admitted.generate(request, model, {})));
        QVERIFY(error);
        QCOMPARE(error->errorCase(), ProviderError::Case::invalidRequest);
        QVERIFY(error->message().contains(u"The image request does not match the resolved model."_s));
        QCOMPARE(images->built, 0);
        // The mismatch is found before memory is read or a stream is built.
        QCOMPARE(fixture.readings, 0);
    }

    // A size without an estimate is refused before it takes the gate.
    void sizeWithoutEstimate()
    {
        Fixture fixture;
        auto images = std::make_shared<ScriptedImages>();
        const ModelDescriptor model = imageModel(
            u"localKelvo:flux"_s,
            options({u"512x512"_s, u"1024x1024"_s}, std::nullopt, QMap<QString, std::uint64_t>{{u"512x512"_s, GiB}}),
            4 * GiB);
        AdmittedLocalImageBackend admitted({images, fixture.environment(), model});
        ImageGenerationRequest request;
        request.model = u"flux"_s;
        request.size = u"1024x1024"_s;
        const auto refusal = errorAs<LocalAdmissionRefusal>(drain(admitted.generate(request, model, {})));
        // Load anyway is not offered, since the refusal is about a missing estimate and not about
        // a lack of memory.
        QVERIFY(refusal && !refusal->canLoadAnyway());
        QCOMPARE(refusal->message(), u"This local image model has no positive memory estimate for the requested size. "
                                     "Refresh models or update the bridge before loading it."_s);
        QCOMPARE(images->built, 0);
        QCOMPARE(fixture.readings, 0);
    }

    // An image server's model reports no figures: the pressure alone decides, never a dead end.
    void modelWithoutFigures_data()
    {
        QTest::addColumn<int>("pressure");
        QTest::addColumn<bool>("loadAnyway");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("normal") << int(Pressure::normal) << false << true;
        QTest::newRow("warning") << int(Pressure::warning) << false << false;
        // With no figures, load anyway gets in even at critical pressure. The chat test above,
        // where the requirement is known, refuses it already at warning.
        QTest::newRow("critical, load anyway") << int(Pressure::critical) << true << true;
    }

    void modelWithoutFigures()
    {
        QFETCH(int, pressure);
        QFETCH(bool, loadAnyway);
        QFETCH(bool, admitted);
        Fixture fixture;
        // 15 of 16 GiB are active in each row, yet the normal row is admitted: without a
        // requirement the amount in use is not weighed.
        fixture.reading = memory(15, Pressure(pressure));
        auto images = std::make_shared<ScriptedImages>();
        const ModelDescriptor model = imageModel(u"localKelvo:dreamshaper-8"_s, options({u"512x512"_s}));
        AdmittedLocalImageBackend::Configuration configuration{images, fixture.environment(), model};
        configuration.loadAnyway = loadAnyway;
        AdmittedLocalImageBackend backend(configuration);
        ImageGenerationRequest request;
        request.model = u"dreamshaper-8"_s;
        request.size = u"512x512"_s;
        const std::exception_ptr error = drain(backend.generate(request, model, {}));
        QCOMPARE(images->built, admitted ? 1 : 0);
        if (!admitted) {
            // This refusal is a LocalMemoryShortfall rather than a LocalAdmissionRefusal, and its
            // message still points to load anyway.
            const auto shortfall = errorAs<LocalMemoryShortfall>(error);
            QVERIFY(shortfall);
            QVERIFY(shortfall->message().contains(u"load it anyway"_s));
        }
        QVERIFY(!fixture.probe());
    }

    void sizeEstimateAndStaging_data()
    {
        QTest::addColumn<ModelDescriptor>("model");
        QTest::addColumn<QString>("size");
        QTest::addColumn<qint64>("estimate"); // -1: none
        QTest::addColumn<bool>("staged");
        const QString turbo = u"localKelvo:z-image-turbo"_s;
        const QStringList sizes{u"512x512"_s, u"768x768"_s, u"1024x1024"_s};
        // Gives all three sizes the same figure, so that a row's size changes the staging alone
        // and not the estimate.
        const auto bySize = [](quint64 bytes) {
            return QMap<QString, std::uint64_t>{{u"512x512"_s, bytes}, {u"768x768"_s, bytes}, {u"1024x1024"_s, bytes}};
        };
        QTest::newRow("v1, listed size") << imageModel(turbo,
                                                       options(sizes, u"staged-z-image-turbo-v1"_s, bySize(6 * GiB)))
                                         << u"768x768"_s << qint64(6 * GiB) << true;
        // The size is supported and has its 6 GiB, but the v1 policy does not stage 1024x1024. The
        // next row shows that v3 does.
        QTest::newRow("v1, unlisted size")
            << imageModel(turbo, options(sizes, u"staged-z-image-turbo-v1"_s, bySize(6 * GiB))) << u"1024x1024"_s
            << qint64(6 * GiB) << false;
        QTest::newRow("v3, large size") << imageModel(turbo,
                                                      options(sizes, u"staged-z-image-turbo-v3"_s, bySize(6 * GiB)))
                                        << u"1024x1024"_s << qint64(6 * GiB) << true;
        // Differs from the first row only in its 8 GiB, which is above the 7 GiB up to which a
        // size may be staged.
        QTest::newRow("over 7 GiB") << imageModel(turbo, options(sizes, u"staged-z-image-turbo-v1"_s, bySize(8 * GiB)))
                                    << u"768x768"_s << qint64(8 * GiB) << false;
        // The policy counts only together with the turbo model; the same policy, size and figure
        // on another model are not staged.
        QTest::newRow("another model") << imageModel(u"localKelvo:flux"_s,
                                                     options(sizes, u"staged-z-image-turbo-v1"_s, bySize(6 * GiB)))
                                       << u"768x768"_s << qint64(6 * GiB) << false;
        QTest::newRow("unknown policy") << imageModel(turbo, options(sizes, u"staged-other"_s, bySize(6 * GiB)))
                                        << u"768x768"_s << qint64(6 * GiB) << false;
        // A table that lacks the size gives no estimate; the descriptor's 5 GiB is not used in its
        // place.
        QTest::newRow("size table without the size, descriptor has a figure") << imageModel(
            turbo, options(sizes, std::nullopt, QMap<QString, std::uint64_t>{{u"512x512"_s, GiB}}), 5 * GiB)
                                                                              << u"768x768"_s << qint64(-1) << false;
        // A zero in the table counts as no estimate, and it does not fall back to the 5 GiB
        // either.
        QTest::newRow("zero in the table") << imageModel(turbo, options(sizes, std::nullopt, bySize(0)), 5 * GiB)
                                           << u"768x768"_s << qint64(-1) << false;
        QTest::newRow("size not supported")
            << imageModel(turbo, options(sizes), 5 * GiB) << u"640x640"_s << qint64(-1) << false;
        // Without a table the descriptor's figure stands for the default size only, which is why
        // the next row, with 512x512, has none.
        QTest::newRow("default size uses the descriptor's figure")
            << imageModel(turbo, options(sizes, std::nullopt, std::nullopt, u"768x768"_s), 5 * GiB) << u"768x768"_s
            << qint64(5 * GiB) << false;
        QTest::newRow("other size without a table")
            << imageModel(turbo, options(sizes, std::nullopt, std::nullopt, u"768x768"_s), 5 * GiB) << u"512x512"_s
            << qint64(-1) << false;
        // With no options there is no list of sizes to check against, so the descriptor's figure
        // serves for whatever size is asked.
        QTest::newRow("no options") << imageModel(u"localKelvo:flux"_s, std::nullopt, 5 * GiB) << u"any"_s
                                    << qint64(5 * GiB) << false;
        QTest::newRow("no options, zero")
            << imageModel(u"localKelvo:flux"_s, std::nullopt, 0) << u"any"_s << qint64(-1) << false;
    }

    void sizeEstimateAndStaging()
    {
        QFETCH(ModelDescriptor, model);
        QFETCH(QString, size);
        QFETCH(qint64, estimate);
        QFETCH(bool, staged);
        const std::optional<quint64> computed = AdmittedLocalImageBackend::sizeEstimate(model, size);
        // The column cannot hold an empty optional, so -1 is turned back into one here. A computed
        // 0 would therefore fail against a row that expects none.
        QCOMPARE(computed, estimate < 0 ? std::nullopt : std::optional<quint64>(quint64(estimate)));
        // Staging is judged on the estimate just computed, so the 7 GiB limit is tested with the
        // real result and not with the row's own figure.
        QCOMPARE(AdmittedLocalImageBackend::isStagedSize(model, size, computed), staged);
    }
};

// Runs the tests with a QCoreApplication: the coroutines and network requests need an event loop,
// but no GUI.
QTEST_GUILESS_MAIN(tst_AdmittedLocalBackends)
#include "tst_AdmittedLocalBackends.moc"
