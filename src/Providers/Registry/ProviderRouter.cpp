/*
 * One coroutine routes chat models and one routes image models, both working on a shared, constant
 * set of collaborators. Each resolves the descriptor first, looks up the backend second, and
 * returns that backend either bare or wrapped for admission. A chat model with local routing
 * passes a memory gate in between, except on an OpenAI-compatible server that declares no
 * requirement. The gate checks the budget, releases idle models, polls until enough is free and
 * checks again. Memory changes across the awaits, so a fresh resource reading is taken for each
 * decision.
 */
#include "ProviderRouter.h"

#include "IdleModelReclaiming.h"
#include "InferenceBackend.h"
#include "InferenceError.h"
#include "LoadAnywayCarrying.h"
#include "LocalAdmissionWrapping.h"
#include "LocalChatMemoryReporting.h"
#include "LocalMemoryBudget.h"
#include "ProviderError.h"
#include "ProviderRegistry.h"
#include "TessaryAdmission.h"

namespace tessary {

// Each call's coroutine holds its own share of this, so the collaborators stay alive even when the
// router is destroyed while a call is suspended. The clock is the exception: it is borrowed
// through a raw pointer.
struct ProviderRouter::Fields {
    std::shared_ptr<ProviderRegistry> registry;
    ChatBackends chatBackends;
    ImageBackends imageBackends;
    SystemResourceSource resources;
    std::shared_ptr<TessaryAdmission> admission;
    std::shared_ptr<IdleModelReclaiming> reclaimer;
    std::shared_ptr<LocalAdmissionWrapping> wrapping;
    AsyncClock *clock = nullptr;
};

namespace {

using Pressure = SystemResourceSnapshot::Pressure;
using Fields = ProviderRouter::Fields;

// Headroom kept free beside a known requirement. The operand is widened before the shift because a
// 32-bit int could not hold the result.
constexpr quint64 fourGiB = quint64(1) << 32;
constexpr quint64 fiveGiB = quint64(5) << 30;

// The same error covers a model the registry did not resolve and a provider without a backend, so
// a caller cannot tell the two apart.
ProviderError doesNotSupport(ProviderID provider, const QString &capability)
{
    return ProviderError::invalidRequest(provider,
                                         RedactedProviderMessage(QStringLiteral("The selected model does not support ")
                                                                 + capability + QStringLiteral(" or is unavailable")));
}

// Returns when the budget allows the load and throws the refusal otherwise; memoryGate uses this
// as its yes or no.
void check(std::optional<quint64> requirement, const SystemResourceSnapshot &reading, bool loadAnyway)
{
    memoryBudgetCheck(requirement, reading.activeMemoryBytes, reading.totalMemoryBytes, reading.pressure, true,
                      loadAnyway);
}

// Whether waiting for released memory should stop at this reading: it cannot be used, it
// already suffices, or more memory could not change the outcome.
bool stopsWaiting(std::optional<quint64> requirement, const SystemResourceSnapshot &reading)
{
    const quint64 total = reading.totalMemoryBytes;
    const quint64 active = reading.activeMemoryBytes;
    // A total of 4 GiB or less leaves nothing beyond the headroom, and an active figure of zero or
    // above the total is no usable reading. This test also keeps the unsigned subtraction below
    // from wrapping.
    if (total <= fourGiB || active == 0 || active > total)
        return true;
    const quint64 free = total - active;
    const bool known = requirement.has_value();
    // With no requirement to compare, 5 GiB free counts as enough: on a 16 GiB machine the wait
    // goes on until at most 11 GiB are active.
    if (reading.pressure == Pressure::normal && !known)
        return free >= fiveGiB;
    // The headroom is compared before it is subtracted, since the unsigned difference would wrap
    // otherwise. A requirement of 6 GiB needs 10 GiB free; with 9 GiB free, 5 >= 6 fails and the
    // wait continues.
    if ((reading.pressure == Pressure::normal && known)
        || (reading.pressure == Pressure::warning && known && *requirement > 0))
        return *requirement == 0 || (free > fourGiB && free - fourGiB >= *requirement);
    return true;
}

// Lets a local chat model through only when memory allows, after releasing idle models and
// waiting for the memory when that can help.
QCoro::Task<> memoryGate(std::shared_ptr<const Fields> fields, QString modelIdentifier,
                         std::optional<quint64> requirement, bool loadAnyway, CancellationToken cancellation)
{
    std::exception_ptr refusal;
    try {
        // Passes false even when loadAnyway is set, so an override is used only after idle models
        // had their chance to be released.
        check(requirement, fields->resources(), false);
        co_return;
    } catch (...) {
        // Kept for later because a coroutine may not await inside a handler, and the refusal may
        // have to be thrown after the release attempt.
        refusal = std::current_exception();
    }

    const auto reclaimer = fields->reclaimer;
    bool reclaimingHelps = false;
    if (reclaimer) {
        const SystemResourceSnapshot reading = fields->resources();
        reclaimingHelps = memoryBudgetIsShort(requirement, reading.activeMemoryBytes, reading.totalMemoryBytes,
                                              reading.pressure, true);
    }
    // Releasing models only cures a shortage. Any other refusal is final here, unless Load Anyway
    // lets the second check pass.
    if (!reclaimingHelps) {
        if (loadAnyway)
            check(requirement, fields->resources(), true);
        else
            std::rethrow_exception(refusal);
        co_return;
    }

    const std::optional<IdleModelReclaiming::Result> reclaimed = co_await reclaimer->reclaimIdleModels(modelIdentifier);
    const QStringList released = reclaimed ? reclaimed->released : QStringList();
    const QStringList busy = reclaimed ? reclaimed->busy : QStringList();

    // Nothing released means no memory is on its way, so there is no wait.
    if (!released.isEmpty()) {
        AsyncClock &clock = *fields->clock;
        const auto deadline = clock.now() + reclaimer->memoryWait();
        while (clock.now() < deadline && !cancellation.isCancelled()) {
            if (stopsWaiting(requirement, fields->resources()))
                break;
            try {
                co_await clock.sleep(reclaimer->interval(), cancellation);
            } catch (const CancelledError &) {
                // Cancellation ends the wait without failing the call by itself; the check below
                // still judges the memory as it is then.
                break;
            }
        }
    }

    // With nothing released the first refusal stands and is not measured again; it only gains the
    // note about busy models. Load Anyway goes on to the final check even then.
    if (released.isEmpty() && !loadAnyway)
        std::rethrow_exception(appendingModelsInUseNote(refusal, busy));
    try {
        // The loop may also end at its deadline with memory still short, so this check decides and
        // not the loop.
        check(requirement, fields->resources(), loadAnyway);
    } catch (...) {
        std::rethrow_exception(appendingModelsInUseNote(std::current_exception(), busy));
    }
}

// The two lambdas share the local backend by reference: withLoadAnyway replaces it and admitted
// wraps whatever it holds at that moment. The override therefore has to be applied before the
// wrapping.
QCoro::Task<std::shared_ptr<ToolSupportingInferenceBackend>>
routeChat(std::shared_ptr<const Fields> fields, ModelID model, bool loadAnyway, CancellationToken cancellation)
{
    const ProviderID provider = model.providerID();
    const std::optional<ModelDescriptor> descriptor =
        co_await fields->registry->resolve(model, ModelCapability::chat, cancellation);
    // A provider without an entry yields a null pointer, which the next test turns into the error.
    std::shared_ptr<ToolSupportingInferenceBackend> backend = fields->chatBackends.value(provider);
    if (!descriptor || !backend)
        throw doesNotSupport(provider, QStringLiteral("chat"));

    const auto withLoadAnyway = [&] {
        if (!loadAnyway)
            return;
        if (const auto *carrying = dynamic_cast<const LoadAnywayCarrying *>(backend.get()))
            backend = carrying->withLoadAnyway();
    };
    const auto admitted = [&](bool checksMemory = true) {
        return fields->wrapping->admittedChatBackend(backend, fields->admission, descriptor->memoryRequirementBytes,
                                                     fields->resources, fields->reclaimer, loadAnyway, checksMemory);
    };

    // Models without local routing skip the memory gate. They are still wrapped when their
    // provider is on this device, unless the policy is direct, which returns the backend bare.
    if (descriptor->routingPolicy != ModelRoutingPolicy::local) {
        withLoadAnyway();
        if (descriptor->routingPolicy != ModelRoutingPolicy::direct && isOnDevice(provider))
            co_return admitted();
        co_return backend;
    }

    // The common servers (llama.cpp, vLLM, Ollama's OpenAI endpoint) report no memory figure;
    // they hold the model themselves, so only the pressure is judged.
    const auto declared = descriptor->memoryRequirementBytes;
    // A declared requirement of zero is treated like a missing one.
    if (provider == ProviderID::openAICompatible && (!declared || *declared == 0)) {
        unreportedServerMemoryCheck(fields->resources().pressure, loadAnyway);
        co_return admitted(false);
    }

    std::optional<quint64> requirement = declared;
    // The backend's own figure replaces the declared one, and it must be known before the gate,
    // whose checks all use it. An error raised here ends the call.
    if (auto *reporting = dynamic_cast<LocalChatMemoryReporting *>(backend.get()))
        requirement = co_await reporting->memoryRequirement(model.modelIdentifier());

    co_await memoryGate(fields, model.modelIdentifier(), requirement, loadAnyway, cancellation);
    withLoadAnyway();
    co_return admitted();
}

// A local policy or an on-device provider is each enough for wrapping, whatever else the
// descriptor says. This differs from chat, where a direct policy leaves an on-device backend
// unwrapped.
QCoro::Task<std::shared_ptr<ImageGenerating>> routeImage(std::shared_ptr<const Fields> fields, ModelID model,
                                                         CancellationToken cancellation)
{
    const ProviderID provider = model.providerID();
    const std::optional<ModelDescriptor> descriptor =
        co_await fields->registry->resolve(model, ModelCapability::images, cancellation);
    const std::shared_ptr<ImageGenerating> backend = fields->imageBackends.value(provider);
    if (!descriptor || !backend)
        throw doesNotSupport(provider, QStringLiteral("images"));
    if (descriptor->routingPolicy == ModelRoutingPolicy::local || isOnDevice(provider))
        co_return fields->wrapping->admittedImageBackend(backend, fields->admission, fields->resources, *descriptor,
                                                         fields->reclaimer);
    co_return backend;
}

} // namespace

ProviderRouter::ProviderRouter(std::shared_ptr<ProviderRegistry> registry, ChatBackends chatBackends,
                               ImageBackends imageBackends, SystemResourceSource resources,
                               std::shared_ptr<TessaryAdmission> admission,
                               std::shared_ptr<IdleModelReclaiming> reclaimer,
                               std::shared_ptr<LocalAdmissionWrapping> wrapping, AsyncClock &clock)
    : m_fields(std::make_shared<const Fields>(
        Fields{std::move(registry), std::move(chatBackends), std::move(imageBackends), std::move(resources),
               std::move(admission), std::move(reclaimer), std::move(wrapping), &clock}))
{
    // The reclaimer is left out because it may be null. Q_ASSERT does nothing in builds with
    // QT_NO_DEBUG, so callers must keep this precondition themselves.
    Q_ASSERT(m_fields->registry && m_fields->resources && m_fields->admission && m_fields->wrapping);
}

ProviderRouter::~ProviderRouter() = default;

QCoro::Task<std::shared_ptr<ToolSupportingInferenceBackend>> ProviderRouter::chatBackend(ModelID model, bool loadAnyway,
                                                                                         CancellationToken cancellation)
{
    return routeChat(m_fields, std::move(model), loadAnyway, std::move(cancellation));
}

QCoro::Task<std::shared_ptr<ImageGenerating>> ProviderRouter::imageBackend(ModelID model,
                                                                           CancellationToken cancellation)
{
    return routeImage(m_fields, std::move(model), std::move(cancellation));
}

} // namespace tessary
