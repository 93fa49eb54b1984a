#include "LocalImageAdmissionRecovery.h"

#include "DetachedTask.h"

namespace tessary {

LocalImageAdmissionRecovery::LocalImageAdmissionRecovery()
    : m_held(std::make_shared<Held>())
{}

void LocalImageAdmissionRecovery::hold(const QStringList &jobIDs, const std::optional<QUrl> &bridge,
                                       ReleaseAction release)
{
    if (jobIDs.isEmpty()) {
        // No job left to confirm: waiting would hold the gate until the app quits.
        startDetached(std::move(release));
        return;
    }
    m_held->insert(QUuid::createUuid(),
                   Recovery{QSet<QString>(jobIDs.begin(), jobIDs.end()), bridge, std::move(release)});
}

QCoro::Task<> LocalImageAdmissionRecovery::jobFinished(QString jobID, std::optional<QUrl> bridge)
{
    return finishJob(m_held, std::move(jobID), std::move(bridge));
}

QCoro::Task<> LocalImageAdmissionRecovery::finishJob(std::shared_ptr<Held> held, QString jobID,
                                                     std::optional<QUrl> bridge)
{
    const QList<QUuid> keys = held->keys();
    for (const QUuid &key : keys) {
        // Another call may have changed the map while a release below was awaited.
        const auto it = held->find(key);
        if (it == held->end() || it->bridge != bridge)
            continue;
        if (!it->remaining.remove(jobID) || !it->remaining.isEmpty())
            continue;
        const ReleaseAction release = std::move(it->release);
        held->erase(it);
        try {
            co_await release();
        } catch (...) {
            // A release that throws must not keep the other entries from hearing of the job.
            reportUnhandledError(std::current_exception());
        }
    }
}

qsizetype LocalImageAdmissionRecovery::heldCount() const
{
    return m_held->size();
}

} // namespace tessary
