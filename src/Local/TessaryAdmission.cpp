/*
 * Guards a single optional lease with a mutex: admission fills it, release empties it, and the id
 * ties both to the same owner. Both ways in check for cancellation first and for a held gate
 * second; admit then also applies the memory rule. Since the lease is written last, an exception
 * on the way leaves it untouched.
 */
#include "TessaryAdmission.h"

#include "InferenceError.h"
#include "LocalAdmissionRefusal.h"
#include "LocalMemoryBudget.h"
#include "LocalMemoryShortfall.h"

namespace tessary {

QUuid TessaryAdmission::admit(const QString &label, std::optional<quint64> estimate,
                              const SystemResourceSnapshot &snapshot, bool fixedHeadroom, bool loadAnyway,
                              const CancellationToken &cancellation)
{
    cancellation.throwIfCancelled();
    std::lock_guard lock(m_mutex);
    if (m_active)
        throw LocalAdmissionRefusal::busy(m_active->label);
    try {
        memoryBudgetCheck(estimate, snapshot.activeMemoryBytes, snapshot.totalMemoryBytes, snapshot.pressure,
                          fixedHeadroom, loadAnyway);
    } catch (const LocalMemoryShortfall &shortfall) {
        throw LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::memory(), shortfall.message(), true);
    } catch (const InferenceError &error) {
        // Only the server case is turned into a memory refusal; other inference errors pass
        // through unchanged.
        if (error.errorCase() != InferenceError::Case::server)
            throw;
        throw LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::memory(), error.message(), false);
    }
    const QUuid id = QUuid::createUuid();
    m_active = Lease{id, label, false};
    return id;
}

QUuid TessaryAdmission::admitWithoutMemoryCheck(const QString &label, const CancellationToken &cancellation)
{
    cancellation.throwIfCancelled();
    std::lock_guard lock(m_mutex);
    if (m_active)
        throw LocalAdmissionRefusal::busy(m_active->label);
    const QUuid id = QUuid::createUuid();
    m_active = Lease{id, label, false};
    return id;
}

void TessaryAdmission::release(const QUuid &id)
{
    std::lock_guard lock(m_mutex);
    // The id check makes a late or repeated release harmless to a task admitted since then.
    if (m_active && m_active->id == id)
        m_active.reset();
}

void TessaryAdmission::markAwaitingCleanup(const QUuid &id)
{
    std::lock_guard lock(m_mutex);
    // Once is enough: a second unconfirmed stop of the same lease must not grow the label.
    if (m_active && m_active->id == id && !m_active->awaitingCleanup) {
        // "Chat" becomes "Chat awaiting confirmed cleanup", which later callers get in their busy
        // refusal. The gate stays held until release.
        m_active->label += awaitingCleanupSuffix;
        m_active->awaitingCleanup = true;
    }
}

} // namespace tessary
