/*
 * Gives the cleanup sheet a stack view model that measures a temporary folder filled with files of
 * known sizes, and a gate that can block the measurement. Folder, defaults, model and gate live in
 * one shared State, to which the measurer keeps only a weak reference. A hold lasts until it is
 * released, which the destructor also does.
 */
#include "HarnessCleanupScene.h"

#include "LocalDataCleanupLocations.h"
#include "LocalDataCleanupMeasurement.h"
#include "LocalModelStorageStore.h"
#include "StackViewModel.h"
#include "TessaryApp.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QWaitCondition>

#include <unistd.h>

namespace tessary {

namespace {

void writeFile(const QString &path, qsizetype bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(bytes, 'x'));
}

} // namespace

// Members go in reverse order, so this reference to the model is dropped before the defaults it
// was configured with and before the folder is deleted.
struct HarnessCleanupScene::State {
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::shared_ptr<StackViewModel> model;
    QMutex mutex;
    QWaitCondition released;
    bool holding = false;

    QString app() const { return folder.filePath(QStringLiteral("app")); }
};

HarnessCleanupScene::HarnessCleanupScene(TessaryApp &app)
    : m_state(std::make_shared<State>())
{
    StackViewModel::Configuration configuration{app.stack().service()};
    configuration.defaults = m_state->defaults.get();
    configuration.modelStorage = LocalModelStorageStore::system(*m_state->defaults);
    LocalDataCleanupLocations locations;
    locations.applicationSupportRoot = QUrl::fromLocalFile(m_state->app());
    locations.temporaryRoot = QUrl::fromLocalFile(m_state->folder.filePath(QStringLiteral("tmp")));
    configuration.localDataLocations = locations;
    // State owns the model and the model is configured with this function, so a strong capture
    // would form a cycle. Locking it for the wait keeps the mutex alive meanwhile.
    configuration.localDataMeasurer = [state = std::weak_ptr<State>(m_state)](const LocalDataCleanupLocations &where,
                                                                              const QList<QUrl> &kept,
                                                                              const CancellationToken &cancellation) {
        if (const std::shared_ptr<State> held = state.lock()) {
            QMutexLocker lock(&held->mutex);
            // Waiting gives up the mutex, so a release can take it; the flag is tested again after
            // each wake.
            while (held->holding)
                held->released.wait(&held->mutex);
        }
        return measureLocalData(where, kept, cancellation);
    };
    m_state->model = StackViewModel::make(std::move(configuration));
    m_state->model->setCleanupWorkspace(app.stack().cleanupWorkspace());
    makeFixture();
}

HarnessCleanupScene::~HarnessCleanupScene()
{
    // A measurement still held would otherwise wait for good and keep State alive through its
    // locked reference.
    releaseMeasurements();
}

StackViewModel &HarnessCleanupScene::model() const
{
    return *m_state->model;
}

void HarnessCleanupScene::makeFixture() const
{
    const QString app = m_state->app();
    QDir().mkpath(m_state->folder.filePath(QStringLiteral("tmp")));
    writeFile(app + QStringLiteral("/Outputs/render-1.png"), 180'000);
    writeFile(app + QStringLiteral("/Runtimes/logs/bridge.log"), 24'000);
    writeFile(app + QStringLiteral("/Runtimes/environments/bridge/bin/tessary-bridge"), 2'400'000);
    writeFile(app + QStringLiteral("/Chat/conversations.json"), 12'000);
    // The download cache keeps a copy of a package the runtimes use: one file, two names.
    const QString package = app + QStringLiteral("/Runtimes/environments/bridge/lib/package.whl");
    const QString cached = app + QStringLiteral("/Runtimes/uv-cache/package.whl");
    writeFile(package, 900'000);
    QDir().mkpath(QFileInfo(cached).path());
    // Creating a hard link fails when the name exists, so the old one is removed first; this lets
    // the fixture be written again in the same folder.
    QFile::remove(cached);
    ::link(QFile::encodeName(package).constData(), QFile::encodeName(cached).constData());
}

void HarnessCleanupScene::holdMeasurements() const
{
    QMutexLocker lock(&m_state->mutex);
    m_state->holding = true;
}

void HarnessCleanupScene::releaseMeasurements() const
{
    QMutexLocker lock(&m_state->mutex);
    m_state->holding = false;
    m_state->released.wakeAll();
}

} // namespace tessary
