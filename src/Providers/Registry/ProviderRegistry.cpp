/*
 * Keeps each provider's model catalogue and decides which providers may be used under the current
 * settings. Requests read a settings snapshot, then take models from the cache, the adapter's
 * built-in list or a discovery. Callers asking for the same provider share one Flight, and the
 * first of them to come back writes its result to the cache. An invalidation count keeps results
 * begun before an invalidate from being used. The coroutines hold the shared State, not the
 * registry, so they may outlive it.
 */
#include "ProviderRegistry.h"

#include "DetachedTask.h"
#include "EventLoop.h"
#include "OpenAICompatibleEndpoint.h"
#include "ProviderError.h"

#include <QCollator>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace tessary {

namespace {

// One running discovery of a provider, shared by everyone who asked for it meanwhile.
struct Flight {
    // One suspended caller. Both the end of the flight and the caller's token may want to wake it,
    // so whichever comes first sets resumed and the other then does nothing; resuming a coroutine
    // twice would be undefined.
    struct Waiter {
        std::coroutine_handle<> handle;
        bool resumed = false;
        CancellationRegistration callerCancellation;
    };

    QUuid id = QUuid::createUuid();
    // The provider's invalidation count when the flight started: a later invalidate makes
    // its result stale.
    quint64 generation = 0;
    // Starts at one for the caller who creates the flight; each one who joins adds to it.
    int waiterCount = 1;

    bool done = false;
    QList<ModelDescriptor> models;
    std::exception_ptr error;
    std::vector<std::shared_ptr<Waiter>> waiters;
    // The discovery's own token: cancelled when the flight is abandoned.
    CancellationSource discovery;

    // The first waiter to come back applies the result; the others return what it returned.
    bool applied = false;
    QList<ModelDescriptor> appliedResult;

    void complete(QList<ModelDescriptor> result, std::exception_ptr failure)
    {
        // The first outcome stands. A discovery that still returns after cancel() finds done set,
        // and its models are dropped.
        if (done)
            return;
        done = true;
        models = std::move(result);
        error = std::move(failure);
        // The list is emptied before the loop, so a waiter that removes itself in await_resume
        // cannot disturb the iteration.
        for (const auto &waiter : std::exchange(waiters, {})) {
            if (waiter->resumed)
                continue;
            waiter->resumed = true;
            resumeFromEventLoop(waiter->handle);
        }
    }

    // Abandons the flight: its waiters fail with a cancellation and its result is dropped.
    void cancel()
    {
        // Told to stop first, then the waiters are released at once without waiting for the
        // discovery to react.
        discovery.cancel();
        complete({}, std::make_exception_ptr(CancelledError()));
    }
};

// Waits for a flight to end, or for the caller's token, whichever comes first. Copies share
// their state, as the compiler may copy awaiters.
class FlightAwaiter {
public:
    FlightAwaiter(std::shared_ptr<Flight> flight, CancellationToken cancellation)
        : m_flight(std::move(flight))
        , m_cancellation(std::move(cancellation))
        , m_waiter(std::make_shared<Flight::Waiter>())
    {}

    // True when the discovery ended before anyone could wait for it, or when the caller has gone;
    // in both cases the coroutine goes on without suspending, and discover() sorts out which it
    // was.
    bool await_ready() const { return m_flight->done || m_cancellation.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_waiter->handle = handle;
        m_flight->waiters.push_back(m_waiter);
        // Weak because the waiter owns the registration that holds this callback; a strong pointer
        // would make a cycle and keep both alive.
        std::weak_ptr<Flight::Waiter> weak = m_waiter;
        // The token may fire on another thread: only ever resume from the event loop.
        m_waiter->callerCancellation = m_cancellation.onCancel([weak] {
            postToEventLoop([weak] {
                // Looked up again on the event loop: between the token firing and this call the
                // flight may have ended and woken the waiter, or the waiter may be gone.
                const auto waiter = weak.lock();
                if (!waiter || waiter->resumed)
                    return;
                // Set before resuming, since the coroutine may run on at once and complete() must
                // then see this waiter as served.
                waiter->resumed = true;
                waiter->handle.resume();
            });
        });
    }

    void await_resume()
    {
        // Runs on every path, also when nothing was suspended; then the registration is unset and
        // there is no waiter to erase. After an early cancellation it takes the waiter out of a
        // flight that is still running for others.
        m_waiter->callerCancellation.reset();
        std::erase(m_flight->waiters, m_waiter);
    }

private:
    std::shared_ptr<Flight> m_flight;
    CancellationToken m_cancellation;
    std::shared_ptr<Flight::Waiter> m_waiter;
};

bool supports(const ModelDescriptor &model, ModelCapability capability)
{
    return model.capabilityStatus(capability).support == CapabilitySupport::supported;
}

// Recognises both forms a cancellation takes here, the plain CancelledError and a ProviderError of
// that case. The pointer must not be null, as rethrowing a null one is undefined.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (const ProviderError &e) {
        return e.errorCase() == ProviderError::Case::cancellation;
    } catch (...) {
    }
    return false;
}

// Keeps the first model of each identifier and the order of the rest: A, B, A gives A, B. Where
// two entries differ under one identifier, the earlier one wins.
QList<ModelDescriptor> uniqueModels(const QList<ModelDescriptor> &models)
{
    QList<ModelDescriptor> unique;
    QSet<QString> seen;
    for (const ModelDescriptor &model : models) {
        if (!seen.contains(model.id.rawValue())) {
            seen.insert(model.id.rawValue());
            unique.append(model);
        }
    }
    return unique;
}

// By provider raw value in plain text order, then by display name ignoring case in the
// user's language; equal names keep the order of their identifiers.
QList<ModelDescriptor> sortedModels(QList<ModelDescriptor> models)
{
    // One collator serves the whole sort, so all names are compared by the same rules.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(models.begin(), models.end(), [&](const ModelDescriptor &a, const ModelDescriptor &b) {
        const QString providerA = rawValue(a.id.providerID());
        const QString providerB = rawValue(b.id.providerID());
        if (providerA != providerB)
            return providerA < providerB;
        const int byName = collator.compare(a.displayName, b.displayName);
        if (byName != 0)
            return byName < 0;
        // Names such as "Sonar" and "sonar" compare equal above; the identifier gives them a fixed
        // order that does not depend on the order of the input.
        return a.id.rawValue() < b.id.rawValue();
    });
    return models;
}

} // namespace

// What the registry and its running coroutines share. There is no lock, so it must be used from
// one thread; code may rely on nothing changing between two suspension points, but must look again
// after each co_await.
struct ProviderRegistry::State {
    QHash<ProviderID, std::shared_ptr<ProviderAdapter>> adapters;
    SettingsProvider settingsProvider;
    // Presence counts, not content: an empty list stored here is a known catalogue and stops
    // availableModels from discovering again.
    QHash<ProviderID, QList<ModelDescriptor>> cachedModels;
    QHash<ProviderID, QUuid> cachedModelFlightIDs;
    QHash<ProviderID, std::shared_ptr<Flight>> inFlightDiscoveries;
    // Only ever grows, and a provider without an entry counts as 0.
    QHash<ProviderID, quint64> invalidations;

    std::shared_ptr<ProviderAdapter> adapter(ProviderID provider) const { return adapters.value(provider); }

    // True also promises that an adapter is registered, which callers rely on when they use
    // adapter(provider) without a null check.
    bool isUsable(ProviderID provider, const ProviderSettingsSnapshot &snapshot) const
    {
        if (!snapshot.enabledProviders.contains(provider))
            return false;
        const auto registered = adapter(provider);
        if (!registered)
            return false;
        // Providers that do not run on the device also need the user's consent to share data.
        if (!isOnDevice(provider) && !snapshot.dataSharingAuthorizedProviders.contains(provider))
            return false;
        if (provider == ProviderID::openAICompatible) {
            if (!snapshot.openAICompatibleBaseURL)
                return false;
            try {
                // Built only to see whether its constructor accepts the address; the object itself
                // is thrown away.
                OpenAICompatibleEndpoint endpoint(*snapshot.openAICompatibleBaseURL);
            } catch (const TessaryError &) {
                return false;
            }
        }
        if (registered->descriptor().requiresCredential && !snapshot.credentialProviders.contains(provider))
            return false;
        return true;
    }

    // The usable providers offering the capability, in declared order.
    QList<ProviderID> offering(ModelCapability capability, const ProviderSettingsSnapshot &snapshot) const
    {
        QList<ProviderID> providers;
        for (ProviderID provider : allCases<ProviderID>()) {
            // The order matters: isUsable has to hold before the adapter is dereferenced.
            if (isUsable(provider, snapshot) && adapter(provider)->descriptor().capabilities.contains(capability))
                providers.append(provider);
        }
        return providers;
    }

    // Answers at once from the cache, for callers whose token was cancelled. A provider with
    // nothing cached adds no models, not even its built-in list.
    QList<ModelDescriptor> cachedAvailableModels(ModelCapability capability,
                                                 const ProviderSettingsSnapshot &snapshot) const
    {
        QList<ModelDescriptor> collected;
        for (ProviderID provider : offering(capability, snapshot)) {
            for (const ModelDescriptor &model : cachedModels.value(provider)) {
                if (supports(model, capability))
                    collected.append(model);
            }
        }
        return sortedModels(uniqueModels(collected));
    }

    void leaveDiscovery(ProviderID provider, const QUuid &id)
    {
        // The slot may by now be empty or hold a newer flight, whose count this caller never
        // joined; the id tells them apart.
        const auto flight = inFlightDiscoveries.value(provider);
        if (!flight || flight->id != id)
            return;
        // With two waiters the first to leave brings the count to 1 and the discovery runs on; the
        // second brings it to 0 and ends it. The slot is cleared before the cancel, so a later
        // request starts a new flight.
        if (--flight->waiterCount <= 0) {
            inFlightDiscoveries.remove(provider);
            flight->cancel();
        }
    }

    // Applies a finished flight's models to the caches, once, and returns the catalogue.
    QList<ModelDescriptor> apply(ProviderID provider, const std::shared_ptr<ProviderAdapter> &adapter, Flight &flight)
    {
        QList<ModelDescriptor> discovered;
        // Models of another provider or without an identifier are dropped before the emptiness
        // test, so a reply of nothing but such entries counts as empty and falls back.
        for (const ModelDescriptor &model : flight.models) {
            if (model.id.providerID() == provider && !model.id.modelIdentifier().isEmpty())
                discovered.append(model);
        }
        QList<ModelDescriptor> result;
        if (!discovered.isEmpty()) {
            result = uniqueModels(discovered);
            cachedModels.insert(provider, result);
            cachedModelFlightIDs.insert(provider, flight.id);
        } else {
            // For other providers an empty fallback is cached too. For the user's own server the
            // empty result is returned but not stored, so if nothing was cached before, the next
            // request asks again.
            result = adapter->fallbackModels();
            // A user's own server that lists nothing keeps whatever it listed before.
            if (!result.isEmpty() || provider != ProviderID::openAICompatible) {
                cachedModels.insert(provider, result);
                cachedModelFlightIDs.insert(provider, flight.id);
            }
        }
        // Later waiters get this saved result and do not write the cache again, which could undo a
        // replaceImageModels made in between.
        flight.applied = true;
        flight.appliedResult = result;
        return result;
    }
};

namespace {

using State = ProviderRegistry::State;

// Joins the provider's running discovery or starts one, and waits for it.
QCoro::Task<QList<ModelDescriptor>> discover(std::shared_ptr<State> state, std::shared_ptr<ProviderAdapter> adapter,
                                             CancellationToken cancellation)
{
    const ProviderID provider = adapter->descriptor().id;
    cancellation.throwIfCancelled(); // no discovery for a caller who has already gone
    // There is no suspension from this lookup to the insert below, so two callers cannot both find
    // the slot empty and start a flight each.
    std::shared_ptr<Flight> flight = state->inFlightDiscoveries.value(provider);
    if (flight) {
        ++flight->waiterCount;
    } else {
        flight = std::make_shared<Flight>();
        flight->generation = state->invalidations.value(provider);
        state->inFlightDiscoveries.insert(provider, flight);
        // The discovery belongs to no caller: it runs on its own and reports to the flight.
        startDetached([flight, adapter]() -> QCoro::Task<> {
            try {
                // Uses the flight's token, not the caller's: one caller giving up must not stop a
                // discovery others wait for. The result goes to the flight alone; the caches are
                // written by a waiter, after the checks below.
                QList<ModelDescriptor> models = co_await adapter->discoverModels(flight->discovery.token());
                flight->complete(std::move(models), nullptr);
            } catch (...) {
                flight->complete({}, std::current_exception());
            }
        });
    }

    co_await FlightAwaiter(flight, cancellation);

    // Checked first, because the wait may have ended through this token while the flight still
    // runs. Leaving lowers the count and stops the discovery if nobody else waits.
    if (cancellation.isCancelled()) {
        state->leaveDiscovery(provider, flight->id);
        throw CancelledError();
    }
    // Invalidated while we waited (or abandoned): the result must not reach anyone.
    if (flight->generation != state->invalidations.value(provider))
        throw CancelledError();
    // Compared by identity: an earlier waiter may have cleared the slot and a new flight taken it,
    // which must stay.
    if (state->inFlightDiscoveries.value(provider) == flight)
        state->inFlightDiscoveries.remove(provider);
    // A failure goes to each waiter and is not cached, so the next request may try again and an
    // older catalogue remains.
    if (flight->error)
        std::rethrow_exception(flight->error);
    if (flight->applied)
        co_return flight->appliedResult;
    co_return state->apply(provider, adapter, *flight);
}

// The provider's cached catalogue, else a discovery; a failed discovery gives the built-in
// list, a cancelled one nothing.
QCoro::Task<QList<ModelDescriptor>> catalogModels(std::shared_ptr<State> state, ProviderID provider,
                                                  std::shared_ptr<ProviderAdapter> adapter,
                                                  CancellationToken cancellation)
{
    if (state->cachedModels.contains(provider))
        co_return state->cachedModels.value(provider);
    std::exception_ptr failure;
    try {
        co_return co_await discover(state, adapter, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    // The token is asked as well, since a cancelled caller may see some other error from a
    // discovery cut short.
    if (isCancellation(failure) || cancellation.isCancelled())
        co_return QList<ModelDescriptor>();
    // Not stored in the cache, so the built-in list stands in for this answer only.
    co_return adapter->fallbackModels();
}

// A free coroutine with the state passed by value: its frame keeps the state alive even if the
// registry is destroyed while it is suspended.
QCoro::Task<QList<ModelDescriptor>> availableModelsIn(std::shared_ptr<State> state, ModelCapability capability,
                                                      CancellationToken cancellation)
{
    const ProviderSettingsSnapshot snapshot = co_await state->settingsProvider();
    if (cancellation.isCancelled())
        co_return state->cachedAvailableModels(capability, snapshot);

    QList<ModelDescriptor> collected;
    for (ProviderID provider : state->offering(capability, snapshot)) {
        const auto adapter = state->adapter(provider);
        QList<ModelDescriptor> catalogue;
        // Cached catalogues come first. Without one, only the two providers named below are waited
        // for, one after the other; the rest answer with their built-in list until a refresh or
        // resolve fills the cache.
        if (state->cachedModels.contains(provider))
            catalogue = state->cachedModels.value(provider);
        else if (provider == ProviderID::localKelvo || provider == ProviderID::openAICompatible)
            catalogue = co_await catalogModels(state, provider, adapter, cancellation);
        else
            catalogue = adapter->fallbackModels();
        for (const ModelDescriptor &model : catalogue) {
            if (supports(model, capability))
                collected.append(model);
        }
    }
    // A discovery cancelled in the loop gave an empty list, so what was collected may be partial;
    // the cached view replaces it.
    if (cancellation.isCancelled())
        co_return state->cachedAvailableModels(capability, snapshot);
    co_return sortedModels(uniqueModels(collected));
}

// Skips the cache but joins a discovery already running. Unlike catalogModels it lets errors reach
// the caller, and the old catalogue stays until a new result is applied.
QCoro::Task<QList<ModelDescriptor>> refreshModelsIn(std::shared_ptr<State> state, ProviderID provider,
                                                    CancellationToken cancellation)
{
    const ProviderSettingsSnapshot snapshot = co_await state->settingsProvider();
    if (!state->isUsable(provider, snapshot))
        throw ProviderError::invalidRequest(
            provider,
            RedactedProviderMessage(QStringLiteral("Provider is disabled, unavailable, or missing a credential")));
    co_return co_await discover(state, state->adapter(provider), cancellation);
}

std::optional<ModelDescriptor> findModel(const QList<ModelDescriptor> &models, const ModelID &id,
                                         ModelCapability capability)
{
    for (const ModelDescriptor &model : models) {
        // A model with the right identifier but without the capability counts as not found.
        if (model.id == id && supports(model, capability))
            return model;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<ModelDescriptor>> resolveIn(std::shared_ptr<State> state, ModelID modelID,
                                                      ModelCapability capability, CancellationToken cancellation)
{
    const ProviderSettingsSnapshot snapshot = co_await state->settingsProvider();
    const ProviderID provider = modelID.providerID();
    if (!state->isUsable(provider, snapshot))
        co_return std::nullopt;
    const auto adapter = state->adapter(provider);
    if (!adapter->descriptor().capabilities.contains(capability))
        co_return std::nullopt;

    // The known list is searched first, so a discovery is started only for a model that is missing
    // there, even when a catalogue is cached.
    const QList<ModelDescriptor> known =
        state->cachedModels.contains(provider) ? state->cachedModels.value(provider) : adapter->fallbackModels();
    if (auto found = findModel(known, modelID, capability))
        co_return found;
    try {
        // Every failure, a cancellation included, becomes "not found" here; callers cannot tell
        // them apart.
        co_return findModel(co_await discover(state, adapter, cancellation), modelID, capability);
    } catch (...) {
    }
    co_return std::nullopt;
}

} // namespace

ProviderRegistry::ProviderRegistry(const QList<std::shared_ptr<ProviderAdapter>> &adapters,
                                   SettingsProvider settingsProvider)
    : m_state(std::make_shared<State>())
{
    // Null adapters are skipped, and of two for the same provider the later one replaces the
    // earlier.
    for (const auto &adapter : adapters) {
        if (adapter)
            m_state->adapters.insert(adapter->descriptor().id, adapter);
    }
    m_state->settingsProvider = std::move(settingsProvider);
}

ProviderRegistry::~ProviderRegistry()
{
    // Nobody can ask for these any more; their callers (if any still wait) get a cancellation.
    for (const auto &flight : std::exchange(m_state->inFlightDiscoveries, {}))
        flight->cancel();
}

QCoro::Task<QList<ModelDescriptor>> ProviderRegistry::availableModels(ModelCapability capability,
                                                                      CancellationToken cancellation)
{
    // Not a coroutine itself: it passes the state on, so the returned task never touches this
    // object. The same holds for refreshModels and resolve.
    return availableModelsIn(m_state, capability, std::move(cancellation));
}

QCoro::Task<QList<ModelDescriptor>> ProviderRegistry::refreshModels(ProviderID provider, CancellationToken cancellation)
{
    return refreshModelsIn(m_state, provider, std::move(cancellation));
}

void ProviderRegistry::invalidate(ProviderID provider)
{
    m_state->cachedModels.remove(provider);
    m_state->cachedModelFlightIDs.remove(provider);
    // Raised even when no flight is in the slot, since waiters of a finished flight may not have
    // come back yet. Cancelling a finished flight has no effect on its result; the changed count
    // is what stops it.
    m_state->invalidations[provider] += 1;
    // Taken out of the slot as well, so the next request starts afresh and does not join the
    // cancelled flight.
    if (const auto flight = m_state->inFlightDiscoveries.take(provider))
        flight->cancel();
}

void ProviderRegistry::replaceImageModels(const QList<ModelDescriptor> &models, ProviderID provider)
{
    // Without a cached catalogue nothing may be stored: a list of image models alone would pass
    // for the whole catalogue, and later requests would miss the provider's other models.
    if (!m_state->cachedModels.contains(provider))
        return;
    QList<ModelDescriptor> catalogue;
    for (const ModelDescriptor &model : m_state->cachedModels.value(provider)) {
        if (!model.capabilities.contains(ModelCapability::images))
            catalogue.append(model);
    }
    for (const ModelDescriptor &model : models) {
        // Models of another provider or without the image capability are ignored, so this call can
        // only change the image part. An empty list removes all image models.
        if (model.id.providerID() == provider && model.capabilities.contains(ModelCapability::images))
            catalogue.append(model);
    }
    // Kept models come first, so if a new image model has the identifier of one of them, the kept
    // one wins.
    m_state->cachedModels.insert(provider, uniqueModels(catalogue));
}

QCoro::Task<std::optional<ModelDescriptor>> ProviderRegistry::resolve(ModelID modelID, ModelCapability capability,
                                                                      CancellationToken cancellation)
{
    return resolveIn(m_state, std::move(modelID), capability, std::move(cancellation));
}

} // namespace tessary
