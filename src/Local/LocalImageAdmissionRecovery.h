#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// Keeps the admission lease of local image streams whose bridge jobs are still stopping, and
// frees it once the bridge has confirmed the stop of the last of them. There is no time-out:
// an entry whose jobs are never confirmed keeps the gate held, labelled as awaiting
// confirmed cleanup.
//
// One instance per process, made by the composition root; lives on the main thread.
class LocalImageAdmissionRecovery {
public:
    using ReleaseAction = std::function<QCoro::Task<>()>;

    LocalImageAdmissionRecovery();
    LocalImageAdmissionRecovery(const LocalImageAdmissionRecovery &) = delete;
    LocalImageAdmissionRecovery &operator=(const LocalImageAdmissionRecovery &) = delete;

    // Holds `release` until every one of `jobIDs` on `bridge` has been confirmed.
    void hold(const QStringList &jobIDs, const std::optional<QUrl> &bridge, ReleaseAction release);

    // The bridge confirmed that `jobID` stopped. Entries of the same bridge (both without a
    // bridge, or equal URLs) forget the job; an entry left with none runs its release. Never
    // fails.
    QCoro::Task<> jobFinished(QString jobID, std::optional<QUrl> bridge);

    // Entries still waiting for a job.
    qsizetype heldCount() const;

private:
    struct Recovery {
        QSet<QString> remaining;
        std::optional<QUrl> bridge;
        ReleaseAction release;
    };
    using Held = QMap<QUuid, Recovery>;

    static QCoro::Task<> finishJob(std::shared_ptr<Held> held, QString jobID, std::optional<QUrl> bridge);

    // Shared with running jobFinished calls, which may outlast a release they await.
    std::shared_ptr<Held> m_held;
};

} // namespace tessary
