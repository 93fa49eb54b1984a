#pragma once

#include "Cancellation.h"
#include "SystemResourceSnapshot.h"

#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>

namespace tessary {

// The one gate every local model load passes: one local task at a time, and only when the
// memory rule lets it in. The admitted task holds a lease (an id and a label) until its owner
// releases it, which owners do only once their cleanup has been confirmed.
//
// One instance per process, made by the composition root and handed to everyone who runs
// local work. Every call is synchronous and takes a lock, so checking the lease and taking
// it can never interleave with another caller.
class TessaryAdmission {
public:
    static inline const QString awaitingCleanupSuffix = QStringLiteral(" awaiting confirmed cleanup");

    TessaryAdmission() = default;
    TessaryAdmission(const TessaryAdmission &) = delete;
    TessaryAdmission &operator=(const TessaryAdmission &) = delete;

    // Takes the lease for `label` and returns its id. Throws CancelledError when `cancellation`
    // has fired, a busy LocalAdmissionRefusal while the gate is held (memory is then not
    // looked at), or a memory refusal when the rule turns the load away. `snapshot` is the
    // caller's fresh reading. A refused call leaves the gate as it was.
    QUuid admit(const QString &label, std::optional<quint64> estimate, const SystemResourceSnapshot &snapshot,
                bool fixedHeadroom, bool loadAnyway, const CancellationToken &cancellation = {});

    // Takes the lease for `label` without looking at memory: for a model that a server of the
    // user's own keeps, whose memory the caller has already judged. Throws as `admit` does
    // for a cancellation and a held gate.
    QUuid admitWithoutMemoryCheck(const QString &label, const CancellationToken &cancellation = {});

    // Frees the gate when `id` is the active lease; any other id changes nothing.
    void release(const QUuid &id);

    // Marks the active lease as waiting for a stop to be confirmed; any other id changes nothing.
    void markAwaitingCleanup(const QUuid &id);

private:
    struct Lease {
        QUuid id;
        QString label;
        bool awaitingCleanup = false;
    };

    std::mutex m_mutex;
    std::optional<Lease> m_active;
};

} // namespace tessary
