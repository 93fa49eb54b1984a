#pragma once

#include "ManagedProcessAccessLease.h"
#include "OwnedMLXWorkerKind.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace tessary {

class LocalModelStorageStore;

// Everything one launch of an owned worker needs.
struct OwnedMLXConfiguration {
    QUrl python;     // the runtime environment's interpreter
    QUrl supervisor; // the supervisor script, the interpreter's only argument
    QUrl model;      // the model snapshot folder, sent as "model_path"
    QUrl gate;       // the shared generation lock file, sent as "gate_path"
    // The worker's environment before the launch removes keys and sets its fixed variables.
    QMap<QString, QString> environment;
    // Keeps an app-chosen model folder open while the worker may use it.
    std::shared_ptr<ManagedProcessAccessLease> accessLease;

    // The configuration of a kind over the application's folders and the runtime's model
    // folder. Throws the store's error (nothing acquired), or InferenceError::server when the
    // application has no supervisor script (the folder's lease released first). Main thread.
    static OwnedMLXConfiguration make(OwnedMLXWorkerKind kind, LocalModelStorageStore &storage);
    // The same over given resource folders, application folder and process environment.
    static OwnedMLXConfiguration make(OwnedMLXWorkerKind kind, LocalModelStorageStore &storage,
                                      const QStringList &resourceFolders, const QUrl &applicationFolder,
                                      const QMap<QString, QString> &processEnvironment);

    // The upscale worker of this build, the program "tessary-worker" among the application's
    // resources, which upscales on the image server that local generation uses (named by
    // TESSARY_BRIDGE_IMAGE_UPSTREAM in the environment, as for the bridge). It uses no model
    // folder and no script. Throws InferenceError::server with the set-up message when the
    // build has no such program.
    static OwnedMLXConfiguration upscaleWorker();
    static OwnedMLXConfiguration upscaleWorker(const QStringList &resourceFolders, const QUrl &applicationFolder,
                                               const QMap<QString, QString> &processEnvironment);
};

namespace OwnedMLXLocations {

// "<application folder>/Runtimes/environments/<kind>/bin/python"
QUrl python(OwnedMLXWorkerKind kind, const QUrl &applicationFolder);
// "<application folder>/Runtime Coordination/generation.lock"
QUrl gate(const QUrl &applicationFolder);
// The resource "owned_mlx_supervisor.py"; none when no resource folder holds it.
std::optional<QUrl> supervisor(const QStringList &resourceFolders);
// The program "tessary-worker" in the first resource folder that holds it as an executable file.
std::optional<QUrl> workerProgram(const QStringList &resourceFolders);

} // namespace OwnedMLXLocations

} // namespace tessary
