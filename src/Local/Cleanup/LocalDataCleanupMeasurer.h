#pragma once

#include <QCoro/QCoroTask>

#include "LocalDataCleanupMeasurement.h"

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// Runs dry runs away from the interface thread, at low priority. Only the newest one counts:
// starting another, or abandoning, tells the older walk to stop and makes its task answer none.
class LocalDataCleanupMeasurer {
public:
    using Measure = std::function<LocalDataCleanupMeasurement(
        const LocalDataCleanupLocations &, const QList<QUrl> &keptModelFolders, const CancellationToken &)>;

    explicit LocalDataCleanupMeasurer(Measure measure = measureLocalData);
    ~LocalDataCleanupMeasurer();
    LocalDataCleanupMeasurer(const LocalDataCleanupMeasurer &) = delete;
    LocalDataCleanupMeasurer &operator=(const LocalDataCleanupMeasurer &) = delete;

    QCoro::Task<std::optional<LocalDataCleanupMeasurement>> measure(LocalDataCleanupLocations locations,
                                                                    QList<QUrl> keptModelFolders);
    void abandon();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace tessary
