/*
 * Works out the paths and environment for launching a worker, either a model runtime run by the
 * supervisor script or the self-contained upscale program. The short overloads gather the
 * application's real folders and environment and pass them to the long ones, which do the work.
 * Both kinds of configuration get the same gate path, so their workers compete for one lock. Only
 * the model kind acquires an access lease, which then travels with the returned configuration.
 */
#include "OwnedMLXConfiguration.h"

#include "ApplicationSupportDirectory.h"
#include "InferenceError.h"
#include "LocalFileURL.h"
#include "LocalModelStorageStore.h"
#include "RuntimeLocations.h"

#include <QFileInfo>
#include <QProcessEnvironment>

namespace tessary {

namespace OwnedMLXLocations {

// Only builds the path; whether an interpreter exists there is not checked.
QUrl python(OwnedMLXWorkerKind kind, const QUrl &applicationFolder)
{
    return appendingPath(applicationFolder, QStringLiteral("Runtimes/environments/")
                                                + OwnedMLXWorkerKinds::environmentFolderName(kind)
                                                + QStringLiteral("/bin/python"));
}

QUrl gate(const QUrl &applicationFolder)
{
    return appendingPath(applicationFolder, QStringLiteral("Runtime Coordination/generation.lock"));
}

// Folders are tried in the given order and the first regular file wins, so an earlier folder
// shadows a later one.
std::optional<QUrl> supervisor(const QStringList &resourceFolders)
{
    for (const QString &folder : resourceFolders) {
        const QString path = folder + QStringLiteral("/owned_mlx_supervisor.py");
        if (QFileInfo(path).isFile())
            return standardizedFileURL(path);
    }
    return std::nullopt;
}

// A file of the right name without execute permission is passed over and the search goes on in the
// next folder.
std::optional<QUrl> workerProgram(const QStringList &resourceFolders)
{
    for (const QString &folder : resourceFolders) {
        const QFileInfo program(folder + QStringLiteral("/tessary-worker"));
        if (program.isFile() && program.isExecutable())
            return standardizedFileURL(program.filePath());
    }
    return std::nullopt;
}

} // namespace OwnedMLXLocations

namespace {

QMap<QString, QString> currentProcessEnvironment()
{
    QMap<QString, QString> variables;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys())
        variables.insert(name, environment.value(name));
    return variables;
}

QUrl folderAt(const QString &path)
{
    return standardizedFileURL(path);
}

} // namespace

OwnedMLXConfiguration OwnedMLXConfiguration::make(OwnedMLXWorkerKind kind, LocalModelStorageStore &storage)
{
    return make(kind, storage, applicationResourceFolders(), applicationSupportDirectory(),
                currentProcessEnvironment());
}

// The lease comes first because its environment decides where the model is looked for. Everything
// that can refuse after that point has to give the lease back.
OwnedMLXConfiguration OwnedMLXConfiguration::make(OwnedMLXWorkerKind kind, LocalModelStorageStore &storage,
                                                  const QStringList &resourceFolders, const QUrl &applicationFolder,
                                                  const QMap<QString, QString> &processEnvironment)
{
    const LocalRuntimeID runtime = OwnedMLXWorkerKinds::runtime(kind);
    LocalModelStorageStore::AccessGrant grant = storage.accessLease(runtime);
    const QUrl location = storage.location(runtime).url;

    // HF_HUB_CACHE names the cache itself and wins over HF_HOME, whose cache is its "hub"
    // subfolder: HF_HOME=/models gives /models/hub. Without either, "hub" below the storage
    // location is used. Only the grant's variables are consulted, so the same names in
    // `processEnvironment` do not affect the model path.
    QUrl hubCache;
    if (grant.environment.contains(QStringLiteral("HF_HUB_CACHE")))
        hubCache = folderAt(grant.environment.value(QStringLiteral("HF_HUB_CACHE")));
    else if (grant.environment.contains(QStringLiteral("HF_HOME")))
        hubCache = appendingPath(folderAt(grant.environment.value(QStringLiteral("HF_HOME"))), QStringLiteral("hub"));
    else
        hubCache = appendingPath(location, QStringLiteral("hub"));

    // The chosen folder may be the model folder itself, recognised by its name alone, and is then
    // used as it is. Otherwise the path follows the Hugging Face cache layout,
    // "models--<repository>/snapshots/<revision>", with the revision pinned so that another
    // downloaded snapshot is not picked up. The folder's existence is not tested here.
    const std::optional<QString> folderName = OwnedMLXWorkerKinds::modelFolderName(kind);
    QUrl model;
    if (folderName && QFileInfo(location.toLocalFile()).fileName() == *folderName)
        model = location;
    else
        model = appendingPath(hubCache, QStringLiteral("models--") + OwnedMLXWorkerKinds::repositoryFolder(kind)
                                            + QStringLiteral("/snapshots/") + OwnedMLXWorkerKinds::revisionPin(kind));

    const std::optional<QUrl> supervisor = OwnedMLXLocations::supervisor(resourceFolders);
    if (!supervisor) {
        // A grant may come without a lease, so the pointer is tested before the release.
        if (grant.lease)
            grant.lease->release();
        throw InferenceError::server(QStringLiteral("This build is missing its managed MLX supervisor."));
    }

    OwnedMLXConfiguration configuration;
    configuration.python = OwnedMLXLocations::python(kind, applicationFolder);
    configuration.supervisor = *supervisor;
    configuration.model = model;
    configuration.gate = OwnedMLXLocations::gate(applicationFolder);
    configuration.environment = processEnvironment;
    // The grant's variables go in last and replace inherited ones of the same name, which keeps
    // the worker's cache settings in line with the model path worked out above.
    for (auto it = grant.environment.cbegin(); it != grant.environment.cend(); ++it)
        configuration.environment.insert(it.key(), it.value());
    configuration.accessLease = std::move(grant.lease);
    return configuration;
}

OwnedMLXConfiguration OwnedMLXConfiguration::upscaleWorker()
{
    return upscaleWorker(applicationResourceFolders(), applicationSupportDirectory(), currentProcessEnvironment());
}

// The program goes into `python`, the field for the executable to launch, while `supervisor`,
// `model` and `accessLease` stay empty. Code that launches a configuration must therefore accept
// an empty script and model.
OwnedMLXConfiguration OwnedMLXConfiguration::upscaleWorker(const QStringList &resourceFolders,
                                                           const QUrl &applicationFolder,
                                                           const QMap<QString, QString> &processEnvironment)
{
    const std::optional<QUrl> program = OwnedMLXLocations::workerProgram(resourceFolders);
    if (!program)
        throw InferenceError::server(OwnedMLXWorkerKinds::upscaleSetUpMessage());
    OwnedMLXConfiguration configuration;
    configuration.python = *program;
    configuration.gate = OwnedMLXLocations::gate(applicationFolder);
    configuration.environment = processEnvironment;
    return configuration;
}

} // namespace tessary
