#pragma once

#include "LocalRuntimeID.h"

#include <QString>

#include <optional>

namespace tessary {

// The two kinds of owned worker and everything that differs between them.
enum class OwnedMLXWorkerKind { text, upscale };

namespace OwnedMLXWorkerKinds {

// The runtime whose model folder the worker uses.
LocalRuntimeID runtime(OwnedMLXWorkerKind kind);
// The folder under "Runtimes/environments" that holds the kind's interpreter.
QString environmentFolderName(OwnedMLXWorkerKind kind);
// The model repository's folder name in the hub cache, after "models--".
QString repositoryFolder(OwnedMLXWorkerKind kind);
// The pinned model revision the set-up downloads and verifies: 40 lowercase hex digits.
QString revisionPin(OwnedMLXWorkerKind kind);
// A storage folder with this last path component is itself the model folder.
std::optional<QString> modelFolderName(OwnedMLXWorkerKind kind);
// What the upscaler says when it has no worker or image server to run on.
QString upscaleSetUpMessage();

} // namespace OwnedMLXWorkerKinds

} // namespace tessary
