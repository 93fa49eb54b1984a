#pragma once

// What a story coordinator needs besides its store, with no provider offering models: the
// collaborators the coordinator benchmarks share.
#include <QCoro/QCoroTask>

#include "CloudMediaScheduler.h"
#include "InMemoryCredentialStore.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "StoryCoordinator.h"
#include "UserDefaults.h"

namespace tessary::bench {

struct CoordinatorServices {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::unique_ptr<ProviderSettingsStore> settings = std::make_unique<ProviderSettingsStore>(
        *defaults, std::make_shared<InMemoryCredentialStore>(), QSet<ProviderID>{ProviderID::localKelvo});
    std::shared_ptr<ProviderRegistry> registry = std::make_shared<ProviderRegistry>(
        QList<std::shared_ptr<ProviderAdapter>>{},
        [store = settings.get()]() -> QCoro::Task<ProviderSettingsSnapshot> { co_return co_await store->snapshot(); });
    CloudMediaScheduler scheduler;

    StoryCoordinator::Configuration configuration(std::shared_ptr<StoryLibraryStoring> store)
    {
        StoryCoordinator::Configuration c;
        c.store = std::move(store);
        c.registry = registry;
        c.settings = settings.get();
        c.availableProviders = {ProviderID::localKelvo};
        c.cloudScheduler = &scheduler;
        c.isRunningUnderTests = true;
        return c;
    }
};

// Whether an awaited step of the coordinator returned true. QCoro::waitFor never returns from a
// task that throws, so a failure is caught inside and counts as false.
template <class Step>
bool succeeded(Step step)
{
    auto attempt = [&]() -> QCoro::Task<bool> {
        try {
            co_return co_await step();
        } catch (...) {
            co_return false;
        }
    };
    return QCoro::waitFor(attempt());
}

} // namespace tessary::bench
