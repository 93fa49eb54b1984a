#pragma once

#include "TessaryError.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace tessary {

// The bridge has not confirmed that these render jobs stopped, so they may still be running.
class KelvoImageStopPending : public TessaryError {
public:
    KelvoImageStopPending(QStringList jobIDs, std::optional<QUrl> bridge)
        : m_jobIDs(std::move(jobIDs))
        , m_bridge(std::move(bridge))
    {}

    // In the order their stops were tried.
    const QStringList &jobIDs() const { return m_jobIDs; }
    // The bridge that runs them, when the stop went to the bridge client itself.
    const std::optional<QUrl> &bridge() const { return m_bridge; }

    QString message() const override
    {
        return QStringLiteral("The renderer has not confirmed that it stopped. Queued batches are kept. Choose Retry "
                              "Stop Current Batch before continuing.");
    }

private:
    QStringList m_jobIDs;
    std::optional<QUrl> m_bridge;
};

} // namespace tessary
