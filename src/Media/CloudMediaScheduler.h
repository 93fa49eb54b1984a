#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "ProviderID.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <memory>
#include <optional>

namespace tessary {

// How much paid cloud media work may be outstanding at once, across images, story
// illustrations and videos: at most two remote tasks hold a provider place, whatever their
// providers, and at most two result downloads run. Work that cannot start waits in one line,
// first come first served within each kind; a full budget of one kind never holds up the
// other.
//
// Everything runs on the main thread. A waiter is resumed exactly once, from the event loop:
// admitted, or with CancelledError when its cancellation fires before it was admitted. A
// cancellation after admission changes nothing: the caller holds its place and releases it.
class CloudMediaScheduler {
public:
    static constexpr qsizetype providerPlaces = 2;
    static constexpr qsizetype downloadPlaces = 2;

    CloudMediaScheduler();
    // Waiters still in line are resumed with CancelledError.
    ~CloudMediaScheduler();
    CloudMediaScheduler(const CloudMediaScheduler &) = delete;
    CloudMediaScheduler &operator=(const CloudMediaScheduler &) = delete;

    // The one instance the image workspace, the story coordinator and the video workspace share.
    static CloudMediaScheduler &shared();

    // Returns once the task `id` holds a provider place (at once when it already holds one),
    // or a download place when `provider` is absent. Throws CancelledError when `cancellation`
    // fires first; any place recorded for `id` is then given up.
    QCoro::Task<> admit(QUuid id, std::optional<ProviderID> provider, CancellationToken cancellation = {});
    // The waiting step of admit, without its short cut and clean-up. Throws CancelledError at
    // once, recording nothing, when `cancellation` has already fired.
    QCoro::Task<> wait(QUuid id, std::optional<ProviderID> provider, CancellationToken cancellation = {});
    // Takes the first waiter for `id` out of the line and resumes it with CancelledError;
    // nothing happens when none waits.
    void cancelWaiter(const QUuid &id);
    // Admits every waiter that may start now.
    void resumeWaiters();

    // Gives up a task's provider place.
    void release(const QUuid &id);
    // Gives up a download place.
    void finishDownload(const QUuid &id);
    // Records a place for a task restored at start-up, at once and over the budget if need be.
    // Admits no one: a reservation only takes places away.
    void reserve(const QUuid &id, ProviderID provider);

    // The tasks that hold a provider place, with their providers.
    QHash<QUuid, ProviderID> jobs() const;
    QSet<QUuid> downloads() const;
    // The ids waiting, in line order.
    QList<QUuid> waitingIdentifiers() const;

    class State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tessary
