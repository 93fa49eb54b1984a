/*
 * Tests which backend the router picks for a model ID, and when it holds a local model back for
 * lack of memory. A Fixture joins a real ProviderRegistry and ProviderRouter to fake adapters,
 * backends, memory readings, a reclaimer and a manual clock. A test offers models through the
 * adapters' fallback lists, sets the memory, builds a router and runs its call through drive(),
 * which advances the clock whenever the router sleeps. RecordingWrapping answers with an object
 * that keeps its arguments, so the returned backend itself shows whether and how it was wrapped.
 */
#include "RegistryTestSupport.h"

#include "IdleModelReclaiming.h"
#include "InferenceBackend.h"
#include "InferenceError.h"
#include "LoadAnywayCarrying.h"
#include "LocalAdmissionWrapping.h"
#include "LocalChatMemoryReporting.h"
#include "LocalMemoryBudget.h"
#include "LocalMemoryShortfall.h"
#include "ManualClock.h"
#include "ProviderRouter.h"
#include "TessaryAdmission.h"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using C = ModelCapability;
using Pressure = SystemResourceSnapshot::Pressure;
using Policy = ModelRoutingPolicy;

namespace {
// Typed as 64 bits because products such as 16 * GiB (17,179,869,184) do not fit in 32. The error
// texts use decimal units instead, so 4 GiB appears in them as 4.29 GB.
constexpr quint64 GiB = quint64(1) << 30;

// Tests tell these backends apart by pointer alone, so it lists no models and its stream is
// already finished, without a single event.
class FakeChatBackend : public ToolSupportingInferenceBackend {
public:
    QCoro::Task<QList<LocalModel>> listModels() override { co_return QList<LocalModel>{}; }
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage>, QString, QList<ToolDefinition>,
                                                std::optional<ToolChoice>, GenerationContext) override
    {
        auto [events, continuation] = AsyncStream<InferenceEvent>::make();
        continuation.finish();
        // A structured binding is not moved implicitly on return, so the move has to be written
        // out.
        return std::move(events);
    }
};

// Like the local bridge's backend: reports requirements and has a load-anyway copy.
class BridgeLikeBackend final : public FakeChatBackend, public LoadAnywayCarrying, public LocalChatMemoryReporting {
public:
    std::shared_ptr<ToolSupportingInferenceBackend> withLoadAnyway() const override
    {
        // The copy takes over the requirement and the failure, and only its flag differs. The
        // original keeps loadAnyway false, so a test can see which of the two the router passed
        // on.
        auto copy = std::make_shared<BridgeLikeBackend>(*this);
        copy->loadAnyway = true;
        return copy;
    }
    QCoro::Task<quint64> memoryRequirement(QString model) override
    {
        // Noted before the failure is thrown, so a call that fails is counted as well.
        askedFor.append(model);
        if (failure)
            std::rethrow_exception(failure);
        co_return requirement;
    }

    bool loadAnyway = false;
    // This figure overrides the one in the model's descriptor. A test that wants the bridge's
    // model not to fit has to raise it here, as a large descriptor alone changes nothing.
    quint64 requirement = GiB;
    std::exception_ptr failure;
    QStringList askedFor;
};

// What the router asked to be put behind admission.
struct AdmittedChat final : FakeChatBackend {
    std::shared_ptr<ToolSupportingInferenceBackend> backend;
    std::optional<quint64> requiredBytes;
    bool loadAnyway = false;
    bool checksMemory = true;
    bool hasReclaimer = false;
};

class RecordingWrapping final : public LocalAdmissionWrapping {
public:
    std::shared_ptr<ToolSupportingInferenceBackend>
    admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend> backend,
                        std::shared_ptr<TessaryAdmission> admission, std::optional<quint64> requiredBytes,
                        SystemResourceSource resources, std::shared_ptr<IdleModelReclaiming> reclaimer, bool loadAnyway,
                        bool checksMemory) override
    {
        // QVERIFY returns without a value, which does not compile in a function that has a result.
        // Calling qVerify directly records the failure and carries on.
        QTest::qVerify(admission && resources, "admission and resources", "", __FILE__, __LINE__);
        auto admitted = std::make_shared<AdmittedChat>();
        admitted->backend = backend;
        admitted->requiredBytes = requiredBytes;
        admitted->loadAnyway = loadAnyway;
        admitted->checksMemory = checksMemory;
        admitted->hasReclaimer = bool(reclaimer);
        return admitted;
    }

    std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating> backend,
                                                          std::shared_ptr<TessaryAdmission>, SystemResourceSource,
                                                          ModelDescriptor resolvedModel,
                                                          std::shared_ptr<IdleModelReclaiming>) override
    {
        // Keeps what the router handed over and answers with a pointer of its own, so
        // imageBackends() can check both the input and that the wrapped backend, not the bare one,
        // came back.
        wrappedImage = backend;
        imageModel = resolvedModel;
        admittedImage =
            std::shared_ptr<ImageGenerating>(imageToken, reinterpret_cast<ImageGenerating *>(imageToken.get()));
        return admittedImage;
    }

    std::shared_ptr<ImageGenerating> wrappedImage;
    std::optional<ModelDescriptor> imageModel;
    std::shared_ptr<int> imageToken = std::make_shared<int>(0);
    std::shared_ptr<ImageGenerating> admittedImage;
};

// Image backends are only passed through by the router: stand-ins that are never called.
std::shared_ptr<ImageGenerating> imageBackendStandIn()
{
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<ImageGenerating>(owner, reinterpret_cast<ImageGenerating *>(owner.get()));
}

class FakeReclaimer final : public IdleModelReclaiming {
public:
    QCoro::Task<std::optional<Result>> reclaimIdleModels(std::optional<QString> keep) override
    {
        // The placeholder keeps a call without a model to keep visible in the list, distinct from
        // no call at all.
        keeps.append(keep.value_or(QStringLiteral("<none>")));
        if (onReclaim)
            onReclaim();
        co_return answer;
    }
    // Together these two set the longest wait: 3 s in steps of 250 ms is 12 sleeps. drive()
    // advances the clock by the same 250 ms, so both must change together with the counts expected
    // in the reclaim tests.
    Duration memoryWait() const override { return 3s; }
    Duration interval() const override { return 250ms; }

    // The first list in a Result names the models that were released, the second those left loaded
    // because another app uses them. Unset stands for no answer at all.
    std::optional<Result> answer;
    std::function<void()> onReclaim;
    QStringList keeps;
};

// A memory state the test changes at will, counting every reading.
struct Memory {
    // Plenty of room by default, so tests that are not about memory are not refused by accident.
    SystemResourceSnapshot current{8 * GiB, 64 * GiB, Pressure::normal, SystemResourceSnapshot::ThermalState::nominal};
    int readings = 0;
    std::function<void(Memory &)> beforeReading;

    SystemResourceSource source()
    {
        // Captures this object's address, so the Memory must outlive any router that reads from
        // it. A change made with set() shows in the very next reading.
        return [this] {
            ++readings;
            if (beforeReading)
                beforeReading(*this);
            return current;
        };
    }
    // 16 GiB with `active` in use: the budget is 12 GiB - active after the fixed headroom.
    void set(quint64 active, Pressure pressure = Pressure::normal)
    {
        // Worked through: 9 GiB in use leaves a budget of 3 GiB, 11 GiB leaves 1 GiB, and 11.5 GiB
        // leaves 0.5 GiB. From 12 GiB upwards nothing is left.
        current = {active, 16 * GiB, pressure, SystemResourceSnapshot::ThermalState::nominal};
    }
};

QString textOf(const Outcome<std::shared_ptr<ToolSupportingInferenceBackend>> &o)
{
    return o.errorText();
}
} // namespace

class tst_ProviderRouter : public QObject {
    Q_OBJECT

private:
    // The registry and the routers hold functions that point at settings and memory in here. A
    // Fixture must therefore stay where it was built and outlive its routers, which tests get by
    // declaring the router after it.
    struct Fixture {
        Settings settings;
        QHash<ProviderID, std::shared_ptr<FakeAdapter>> adapters;
        std::shared_ptr<ProviderRegistry> registry;
        Memory memory;
        ManualClock clock;
        std::shared_ptr<RecordingWrapping> wrapping = std::make_shared<RecordingWrapping>();
        std::shared_ptr<FakeReclaimer> reclaimer = std::make_shared<FakeReclaimer>();
        std::shared_ptr<BridgeLikeBackend> bridge = std::make_shared<BridgeLikeBackend>();
        ProviderRouter::ChatBackends chat;
        ProviderRouter::ImageBackends images;

        Fixture()
        {
            QList<std::shared_ptr<ProviderAdapter>> list;
            for (ProviderID p : {ProviderID::localKelvo, ProviderID::openAI, ProviderID::anthropic, ProviderID::runware,
                                 ProviderID::openAICompatible, ProviderID::openRouter}) {
                adapters.insert(p, std::make_shared<FakeAdapter>(p));
                // An empty list hides the base class's fallback models, so a test sees just what
                // it offers. It also has to be set for offer(), which appends through the
                // optional.
                adapters[p]->fallback = QList<ModelDescriptor>{};
                list.append(adapters.value(p));
            }
            registry = std::make_shared<ProviderRegistry>(list, settings.provider());
            // Every provider but runware has a chat backend; the on-device ones without a
            // runtime here have neither an adapter nor a backend.
            for (ProviderID p : allCases<ProviderID>()) {
                if (p != ProviderID::runware && p != ProviderID::localMLX && p != ProviderID::appleIntelligence)
                    chat.insert(p, std::make_shared<FakeChatBackend>());
            }
            // Replaces the plain backend with the one kept in bridge, so a test can still change
            // its requirement or failure after the router has been built.
            chat.insert(ProviderID::localKelvo, bridge);
            for (ProviderID p :
                 {ProviderID::openAI, ProviderID::runware, ProviderID::localKelvo, ProviderID::openRouter})
                images.insert(p, imageBackendStandIn());
        }

        // Makes a model known without a discovery. Its provider must be one of those given an
        // adapter in the constructor, because the lookup would otherwise insert a null pointer and
        // use it.
        void offer(const ModelDescriptor &descriptor)
        {
            adapters[descriptor.id.providerID()]->fallback->append(descriptor);
        }

        std::unique_ptr<ProviderRouter> router(bool withReclaimer = true)
        {
            // Leaving out the reclaimer makes the router decide at once, with no attempt to free
            // memory and no wait.
            return std::make_unique<ProviderRouter>(registry, chat, images, memory.source(),
                                                    std::make_shared<TessaryAdmission>(),
                                                    withReclaimer ? reclaimer : nullptr, wrapping, clock);
        }

        // Runs a routing call to its end, moving the clock on whenever it sleeps.
        template <class T>
        Outcome<T> drive(QCoro::Task<T> task, std::function<void(int sleeps)> eachSleep = {})
        {
            Outcome<T> out;
            bool done = false;
            auto runner = record(std::move(task), &out, &done);
            int sleeps = 0;
            // The limit turns a call that never ends into a failed test instead of a hang.
            for (int spins = 0; !done && spins < 10000; ++spins) {
                QCoreApplication::processEvents();
                if (clock.sleeperCount() > 0) {
                    // Runs before the clock moves, so whatever it changes is in place when that
                    // sleep ends. A change made at sleep 2 is thus seen when the clock reaches 500
                    // ms.
                    if (eachSleep)
                        eachSleep(++sleeps);
                    clock.advance(250ms);
                }
            }
            // A direct call for the same reason as in RecordingWrapping: this function returns a
            // value.
            QTest::qVerify(done, "done", "routing call never ended", __FILE__, __LINE__);
            return out;
        }
    };

    // Gives null for a backend that was not wrapped, so one call answers both whether it was
    // admitted and with which arguments.
    static const AdmittedChat *admitted(const std::shared_ptr<ToolSupportingInferenceBackend> &backend)
    {
        return dynamic_cast<const AdmittedChat *>(backend.get());
    }

private Q_SLOTS:
    void cloudModelIsReturnedUnwrapped()
    {
        Fixture f;
        f.offer(model(ProviderID::openAI, QStringLiteral("gpt"), QStringLiteral("GPT"), {C::chat}, Policy::direct));
        f.offer(model(ProviderID::openRouter, QStringLiteral("any"), QStringLiteral("Any"), {C::chat},
                      Policy::automaticFastest));
        auto router = f.router();
        const auto openAI = f.drive(router->chatBackend(ModelID(QStringLiteral("openAI:gpt")), true));
        QCOMPARE(openAI.value.value(), f.chat.value(ProviderID::openAI));
        const auto aggregated = f.drive(router->chatBackend(ModelID(QStringLiteral("openRouter:any")), true));
        QCOMPARE(aggregated.value.value(), f.chat.value(ProviderID::openRouter));
        // A cloud model uses none of this machine's memory, so the router must not even take a
        // reading. Load anyway is passed as true above and makes no difference.
        QCOMPARE(f.memory.readings, 0);
    }

    // For a model on the bridge, "direct" is the one policy here that skips admission. An unknown
    // policy is treated with the same care as a local one.
    void bridgeModelIsWrapped_data()
    {
        QTest::addColumn<Policy>("policy");
        QTest::addColumn<bool>("loadAnyway");
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("unknown") << Policy::unknown << false << true;
        QTest::newRow("pinned upstream, load anyway") << Policy::pinnedUpstream << true << true;
        QTest::newRow("local") << Policy::local << false << true;
        QTest::newRow("local, load anyway") << Policy::local << true << true;
        QTest::newRow("direct") << Policy::direct << false << false;
    }

    void bridgeModelIsWrapped()
    {
        QFETCH(Policy, policy);
        QFETCH(bool, loadAnyway);
        QFETCH(bool, wrapped);
        Fixture f;
        f.offer(model(ProviderID::localKelvo, QStringLiteral("llama3:8b"), QStringLiteral("Llama"), {C::chat}, policy,
                      3 * GiB));
        auto router = f.router();
        const auto result = f.drive(router->chatBackend(ModelID(QStringLiteral("localKelvo:llama3:8b")), loadAnyway));
        QVERIFY2(result.value, qPrintable(result.errorText()));
        const auto *admission = admitted(*result.value);
        QCOMPARE(admission != nullptr, wrapped);
        if (!wrapped) {
            QCOMPARE(*result.value, f.chat.value(ProviderID::localKelvo));
            return;
        }
        // The descriptor's 3 GiB, although the bridge reports its default of 1 GiB.
        QCOMPARE(admission->requiredBytes, std::optional<quint64>(3 * GiB));
        QCOMPARE(admission->loadAnyway, loadAnyway);
        QVERIFY(admission->hasReclaimer);
        // Load anyway has to arrive in two places: in the wrapper, and in the backend inside it,
        // which must then be the copy made by withLoadAnyway().
        const auto *inner = dynamic_cast<const BridgeLikeBackend *>(admission->backend.get());
        QVERIFY(inner);
        QCOMPARE(inner->loadAnyway, loadAnyway);
    }

    void customServerWithoutMemoryFigure_data()
    {
        QTest::addColumn<std::optional<quint64>>("memory");
        QTest::addColumn<Pressure>("pressure");
        QTest::addColumn<bool>("loadAnyway");
        QTest::addColumn<bool>("admitted");
        // Even with next to no budget left: the server holds the model, not this app.
        for (const auto &[name, memory] :
             {std::pair{"absent", std::optional<quint64>()}, std::pair{"zero", std::optional<quint64>(0)}}) {
            QTest::addRow("%s, normal", name) << memory << Pressure::normal << false << true;
            QTest::addRow("%s, warning", name) << memory << Pressure::warning << false << false;
            QTest::addRow("%s, warning, load anyway", name) << memory << Pressure::warning << true << true;
            QTest::addRow("%s, critical", name) << memory << Pressure::critical << false << false;
            QTest::addRow("%s, unknown, load anyway", name) << memory << Pressure::unknown << true << true;
        }
    }

    void customServerWithoutMemoryFigure()
    {
        QFETCH(std::optional<quint64>, memory);
        QFETCH(Pressure, pressure);
        QFETCH(bool, loadAnyway);
        QFETCH(bool, admitted);
        Fixture f;
        f.offer(model(ProviderID::openAICompatible, QStringLiteral("qwen"), QStringLiteral("Qwen"), {C::chat},
                      Policy::local, memory));
        // 15.5 GiB in use is 3.5 GiB past the point where the budget is used up, so a check
        // against the budget would refuse all these rows.
        f.memory.set(15 * GiB + GiB / 2, pressure);
        auto router = f.router();
        const auto result = f.drive(router->chatBackend(ModelID(QStringLiteral("openAICompatible:qwen")), loadAnyway));
        if (!admitted) {
            // Never a dead end: the refusal offers Load Anyway.
            QVERIFY(errorOffersLoadAnyway(result.error));
            QCOMPARE(textOf(result),
                     QStringLiteral("This local server does not report the model's memory requirement, and memory "
                                    "pressure is ")
                         + rawValue(pressure)
                         + QStringLiteral(". Close memory-heavy apps before retrying, or load it anyway."));
            return;
        }
        QVERIFY2(result.value, qPrintable(result.errorText()));
        // The qualified name is needed because the test's bool column called "admitted" hides the
        // helper function.
        const auto *wrapper = tst_ProviderRouter::admitted(*result.value);
        QVERIFY(wrapper);
        // One local task at a time still holds; memory is not checked again at the gate.
        QVERIFY(!wrapper->checksMemory);
        QCOMPARE(wrapper->backend, f.chat.value(ProviderID::openAICompatible));
        // Freeing idle models on the bridge would not help a model held by another server, so the
        // reclaimer must not be asked.
        QVERIFY(f.reclaimer->keeps.isEmpty());
    }

    // Load anyway helps only when there is an estimate to overrule and the pressure is normal. The
    // outcome column tells apart a LocalMemoryShortfall, checked by type, and an InferenceError,
    // whose text must match as well.
    void memoryGateWithoutReclaimer_data()
    {
        QTest::addColumn<std::optional<quint64>>("estimate");
        QTest::addColumn<Pressure>("pressure");
        QTest::addColumn<bool>("loadAnyway");
        QTest::addColumn<QString>("outcome"); // "admitted", "shortfall" or the error's text

        const QString tooLittle = QStringLiteral("Model load stopped: too little memory remains after keeping headroom "
                                                 "free. Close memory-heavy apps or choose a smaller model.");
        // 16 GiB with 11.5 GiB in use: half a GiB of budget.
        QTest::newRow("estimate over budget")
            << std::optional<quint64>(4 * GiB) << Pressure::normal << false << QStringLiteral("shortfall");
        QTest::newRow("estimate over budget, load anyway")
            << std::optional<quint64>(4 * GiB) << Pressure::normal << true << QStringLiteral("admitted");
        QTest::newRow("no estimate") << std::optional<quint64>() << Pressure::normal << false << tooLittle;
        QTest::newRow("no estimate, load anyway changes nothing")
            << std::optional<quint64>() << Pressure::normal << true << tooLittle;
        QTest::newRow("warning, load anyway is not offered")
            << std::optional<quint64>(4 * GiB) << Pressure::warning << true
            << QStringLiteral("Model load stopped: the estimate is 4.29 GB, but the generation budget is 0.54 GB after "
                              "keeping 4.29 GB free as headroom. Memory pressure is warning. Choose a smaller model or "
                              "close memory-heavy apps; model files are unchanged.");
    }

    void memoryGateWithoutReclaimer()
    {
        QFETCH(std::optional<quint64>, estimate);
        QFETCH(Pressure, pressure);
        QFETCH(bool, loadAnyway);
        QFETCH(QString, outcome);
        Fixture f;
        // Has to replace the bridge before router() passes the map on. With a backend that cannot
        // report a requirement, the descriptor's estimate is all the router has, including the
        // case where there is none.
        f.chat.insert(ProviderID::localKelvo, std::make_shared<FakeChatBackend>()); // no memory report
        f.offer(model(ProviderID::localKelvo, QStringLiteral("big"), QStringLiteral("Big"), {C::chat}, Policy::local,
                      estimate));
        f.memory.set(11 * GiB + GiB / 2, pressure);
        auto router = f.router(false);
        const auto result = f.drive(router->chatBackend(ModelID(QStringLiteral("localKelvo:big")), loadAnyway));
        if (outcome == u"admitted") {
            QVERIFY2(result.value && admitted(*result.value), qPrintable(result.errorText()));
        } else if (outcome == u"shortfall") {
            QVERIFY_THROWS_EXCEPTION(LocalMemoryShortfall, std::rethrow_exception(result.error));
        } else {
            QCOMPARE(textOf(result), outcome);
            QVERIFY_THROWS_EXCEPTION(InferenceError, std::rethrow_exception(result.error));
        }
    }

    // Follows the longest path: the check fails, a model is released, the memory never shows up,
    // and after the full wait one last check refuses.
    void reclaimWaitsAtMostMemoryWaitThenChecksOnce()
    {
        Fixture f;
        f.offer(model(ProviderID::localKelvo, QStringLiteral("big:7b"), QStringLiteral("Big"), {C::chat}, Policy::local,
                      4 * GiB));
        f.memory.set(11 * GiB); // a 1 GiB budget for a 4 GiB model, and it never improves
        f.reclaimer->answer =
            IdleModelReclaiming::Result{{QStringLiteral("idle:1b")}, {QStringLiteral("a:2b"), QStringLiteral("b:3b")}};
        // Without this the bridge would report its default of 1 GiB and not the 4 GiB that is
        // meant to exceed the budget.
        f.bridge->requirement = 4 * GiB;
        auto router = f.router();
        const auto result = f.drive(router->chatBackend(ModelID(QStringLiteral("localKelvo:big:7b")), false));

        // Only the first colon separates the provider, so "localKelvo:big:7b" becomes the model
        // name "big:7b", tag included. The requirement is asked for once, not again at each step
        // of the wait.
        QCOMPARE(f.reclaimer->keeps, QStringList{QStringLiteral("big:7b")});
        QCOMPARE(f.bridge->askedFor, QStringList{QStringLiteral("big:7b")});
        QCOMPARE(f.clock.now(), AsyncClock::Duration(3s));
        // First check, the shortfall test, a reading before each of the 12 sleeps, the last check.
        QCOMPARE(f.memory.readings, 15);
        QVERIFY(result.errorText().endsWith(
            QStringLiteral(" a:2b and b:3b are in use by another app, so they were left loaded.")));
        QVERIFY_THROWS_EXCEPTION(LocalMemoryShortfall, std::rethrow_exception(result.error));
    }

    void reclaimedMemoryEndsTheWaitEarly()
    {
        Fixture f;
        f.offer(model(ProviderID::localKelvo, QStringLiteral("big"), QStringLiteral("Big"), {C::chat}, Policy::local,
                      4 * GiB));
        f.bridge->requirement = 4 * GiB;
        f.memory.set(11 * GiB);
        f.reclaimer->answer = IdleModelReclaiming::Result{{QStringLiteral("idle")}, {}};
        auto router = f.router();
        // The released model's memory shows after the second sleep.
        const auto result =
            f.drive(router->chatBackend(ModelID(QStringLiteral("localKelvo:big")), false), [&](int sleeps) {
                // With 6 GiB in use the budget grows from 1 to 6 GiB, enough for the 4 GiB model.
                // The reading after this sleep finds it, so the wait ends at 2 x 250 ms rather
                // than at 3 s.
                if (sleeps == 2)
                    f.memory.set(6 * GiB);
            });
        QVERIFY2(result.value && admitted(*result.value), qPrintable(result.errorText()));
        QCOMPARE(f.clock.now(), AsyncClock::Duration(500ms));
    }

    // Waiting makes sense only if something was released. Here nothing was, so the refusal comes
    // with the clock still at 0 and names the model that another app is using.
    void reclaimThatReleasesNothing()
    {
        Fixture f;
        f.offer(model(ProviderID::localKelvo, QStringLiteral("big"), QStringLiteral("Big"), {C::chat}, Policy::local,
                      4 * GiB));
        f.bridge->requirement = 4 * GiB;
        f.memory.set(11 * GiB);
        f.reclaimer->answer = IdleModelReclaiming::Result{{}, {QStringLiteral("llava")}};
        auto router = f.router();
        const auto refused = f.drive(router->chatBackend(ModelID(QStringLiteral("localKelvo:big")), false));
        QVERIFY(
            refused.errorText().endsWith(QStringLiteral(". llava is in use by another app, so it was left loaded.")));
        QCOMPARE(f.clock.now(), AsyncClock::Duration(0));

        // With load anyway under normal pressure the last check lets it in.
        const auto anyway = f.drive(router->chatBackend(ModelID(QStringLiteral("localKelvo:big")), true));
        QVERIFY2(anyway.value && admitted(*anyway.value), qPrintable(anyway.errorText()));
        QVERIFY(admitted(*anyway.value)->loadAnyway);

        // No answer from the bridge counts as nothing released and nobody busy.
        f.reclaimer->answer.reset();
        const auto silent = f.drive(router->chatBackend(ModelID(QStringLiteral("localKelvo:big")), false));
        // The text now ends with the standard sentence: with no answer there is no busy model to
        // name.
        QVERIFY(silent.errorText().endsWith(QStringLiteral("model files are unchanged.")));
    }

    void cancellationCutsTheWaitShort()
    {
        Fixture f;
        f.offer(model(ProviderID::localKelvo, QStringLiteral("big"), QStringLiteral("Big"), {C::chat}, Policy::local,
                      4 * GiB));
        f.bridge->requirement = 4 * GiB;
        f.memory.set(11 * GiB);
        f.reclaimer->answer = IdleModelReclaiming::Result{{QStringLiteral("idle")}, {QStringLiteral("x")}};
        CancellationSource stop;
        auto router = f.router();
        // The token is cancelled during the second sleep, with the clock at 250 ms. This cuts the
        // wait but does not turn the result into a cancellation: the caller still gets the memory
        // refusal, with the busy model named.
        const auto result = f.drive(router->chatBackend(ModelID(QStringLiteral("localKelvo:big")), false, stop.token()),
                                    [&](int sleeps) {
                                        if (sleeps == 2)
                                            stop.cancel();
                                    });
        QVERIFY(f.clock.now() < AsyncClock::Duration(3s));
        QVERIFY(result.errorText().endsWith(QStringLiteral(" x is in use by another app, so it was left loaded.")));
    }

    void bridgeReportsTheRequirement()
    {
        Fixture f;
        // The descriptor says 1 GiB; the bridge knows better.
        f.offer(model(ProviderID::localKelvo, QStringLiteral("m"), QStringLiteral("M"), {C::chat}, Policy::local, GiB));
        // The 3 GiB budget lies between the two requirements tried below: 5 GiB (5.37 GB in the
        // text) is refused and 2 GiB fits.
        f.memory.set(9 * GiB); // 3 GiB budget
        f.bridge->requirement = 5 * GiB;
        auto router = f.router(false);
        const auto refused = f.drive(router->chatBackend(ModelID(QStringLiteral("localKelvo:m")), false));
        QVERIFY(refused.errorText().startsWith(QStringLiteral("Model load stopped: the estimate is 5.37 GB")));

        f.bridge->requirement = 2 * GiB;
        // The same router gives a different answer, which shows that it asks the bridge again for
        // each call and does not keep the earlier figure.
        const auto fits = f.drive(router->chatBackend(ModelID(QStringLiteral("localKelvo:m")), false));
        QVERIFY2(fits.value, qPrintable(fits.errorText()));
        // The wrapper gets the descriptor's figure; it makes its own estimate per stream.
        QCOMPARE(admitted(*fits.value)->requiredBytes, std::optional<quint64>(GiB));

        const QString unverified = QStringLiteral("The selected local model's memory requirement could not be "
                                                  "verified. Refresh models before retrying.");
        // The descriptor's 1 GiB would fit, but the router must not fall back on it when the
        // bridge fails to verify the model. The bridge's own error reaches the caller unchanged.
        f.bridge->failure = std::make_exception_ptr(InferenceError::server(unverified));
        QCOMPARE(textOf(f.drive(router->chatBackend(ModelID(QStringLiteral("localKelvo:m")), false))), unverified);
    }

    void imageBackends()
    {
        Fixture f;
        const auto kelvoImage = model(ProviderID::localKelvo, QStringLiteral("z-image-turbo"), QStringLiteral("Z"),
                                      {C::images}, Policy::local, 6 * GiB);
        f.offer(kelvoImage);
        f.offer(model(ProviderID::runware, QStringLiteral("runware:100@1"), QStringLiteral("R"), {C::images},
                      Policy::direct));
        f.offer(model(ProviderID::anthropic, QStringLiteral("claude"), QStringLiteral("Claude"), {C::chat, C::images},
                      Policy::direct));
        auto router = f.router();

        // The model's identifier itself starts with "runware:", so the provider has to be cut off
        // at the first colon only.
        const auto runware = f.drive(router->imageBackend(ModelID(QStringLiteral("runware:runware:100@1"))));
        QCOMPARE(runware.value.value(), f.images.value(ProviderID::runware));

        const auto local = f.drive(router->imageBackend(ModelID(QStringLiteral("localKelvo:z-image-turbo"))));
        QCOMPARE(local.value.value(), f.wrapping->admittedImage);
        QCOMPARE(f.wrapping->wrappedImage, f.images.value(ProviderID::localKelvo));
        QCOMPARE(f.wrapping->imageModel, kelvoImage);
        // For images the router takes no reading itself. It hands the whole descriptor, with its 6
        // GiB figure, to the wrapping along with the source of readings.
        QCOMPARE(f.memory.readings, 0);

        // Known to the registry, but anthropic has no image backend (nor image capability).
        const auto anthropic = f.drive(router->imageBackend(ModelID(QStringLiteral("anthropic:claude"))));
        try {
            std::rethrow_exception(anthropic.error);
        } catch (const ProviderError &e) {
            QCOMPARE(e.errorCase(), ProviderError::Case::invalidRequest);
            QCOMPARE(e.providerText()->description(),
                     QStringLiteral("The selected model does not support images or is unavailable"));
        }
    }

    // Different causes lead to the same refusal, with the provider taken from the ID even where no
    // adapter exists for it.
    void refusedModels_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<ProviderID>("provider");
        // No runtime on this system: no adapter and no backend are registered for these.
        QTest::newRow("on-device model service")
            << QStringLiteral("appleIntelligence:system") << ProviderID::appleIntelligence;
        QTest::newRow("managed MLX") << QStringLiteral("localMLX:mlx-community/Qwen3-0.6B-4bit")
                                     << ProviderID::localMLX;
        QTest::newRow("unknown model") << QStringLiteral("openAI:missing") << ProviderID::openAI;
        QTest::newRow("provider without chat backend") << QStringLiteral("runware:r") << ProviderID::runware;
    }

    void refusedModels()
    {
        QFETCH(QString, model);
        QFETCH(ProviderID, provider);
        Fixture f;
        // Written in full because the fetched QString called "model" hides the helper. The model
        // is offered with chat, so in the runware row the refusal comes from the missing backend
        // and not from an unknown model.
        f.offer(tessary::test::model(ProviderID::runware, QStringLiteral("r"), QStringLiteral("R"), {C::chat}));
        auto router = f.router();
        // Load anyway is set to show that it overrules memory checks only and cannot bring in a
        // model that is unavailable.
        const auto result = f.drive(router->chatBackend(ModelID(model), true));
        try {
            std::rethrow_exception(result.error);
        } catch (const ProviderError &e) {
            QCOMPARE(e.errorCase(), ProviderError::Case::invalidRequest);
            QCOMPARE(e.provider(), provider);
            QCOMPARE(e.providerText()->description(),
                     QStringLiteral("The selected model does not support chat or is unavailable"));
        } catch (...) {
            QFAIL(qPrintable(result.errorText()));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ProviderRouter)
#include "tst_ProviderRouter.moc"
