#include "LocalDataCleanupMeasurer.h"

#include <QCoro/QCoroFuture>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tessary {

namespace {

// Never joined: a walk of a hung volume must not hold up quitting.
QThreadPool *measurementThreadPool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(2);
        created->setExpiryTimeout(30000);
        created->setThreadPriority(QThread::LowPriority);
        return created;
    }();
    return pool;
}

} // namespace

struct LocalDataCleanupMeasurer::State {
    Measure measure;
    quint64 generation = 0;
    CancellationSource current;
};

namespace {

QCoro::Task<std::optional<LocalDataCleanupMeasurement>>
awaitMeasurement(std::shared_ptr<const quint64> generation, quint64 mine, QFuture<LocalDataCleanupMeasurement> future)
{
    LocalDataCleanupMeasurement measurement = co_await future;
    if (*generation != mine)
        co_return std::nullopt;
    co_return std::optional<LocalDataCleanupMeasurement>(std::move(measurement));
}

} // namespace

LocalDataCleanupMeasurer::LocalDataCleanupMeasurer(Measure measure)
    : m_state(std::make_shared<State>())
{
    m_state->measure = std::move(measure);
}

LocalDataCleanupMeasurer::~LocalDataCleanupMeasurer()
{
    abandon();
}

void LocalDataCleanupMeasurer::abandon()
{
    ++m_state->generation;
    m_state->current.cancel();
}

QCoro::Task<std::optional<LocalDataCleanupMeasurement>>
LocalDataCleanupMeasurer::measure(LocalDataCleanupLocations locations, QList<QUrl> keptModelFolders)
{
    abandon();
    m_state->current = CancellationSource();
    const quint64 mine = m_state->generation;
    QFuture<LocalDataCleanupMeasurement> future = QtConcurrent::run(
        measurementThreadPool(),
        [measure = m_state->measure, locations = std::move(locations), kept = std::move(keptModelFolders),
         token = m_state->current.token()] { return measure(locations, kept, token); });
    // The task keeps the generation alive, not the measurer, which may be gone when it ends.
    return awaitMeasurement(std::shared_ptr<const quint64>(m_state, &m_state->generation), mine, std::move(future));
}

} // namespace tessary
