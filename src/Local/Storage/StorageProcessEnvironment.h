#pragma once

#include "LocalRuntimeID.h"
#include "StorageAssignment.h"
#include "StorageLocation.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

namespace tessary {

// The rules that turn a runtime's model folder into the variables its processes receive.

// The runtime's model-folder variables in precedence order; also the order in which its
// effective assignments are listed.
QList<StorageAssignmentVariable> storageVariables(LocalRuntimeID runtime);

// The runtime's default folder: ".ollama/models" under `homeDirectory` for Ollama,
// "huggingface" (shared) in the cache folder for the others: $XDG_CACHE_HOME of `environment`
// when it is an absolute path, as the Hugging Face tools read it, else "~/.cache".
QUrl platformDefaultFolder(LocalRuntimeID runtime, const QUrl &homeDirectory,
                           const QMap<QString, QString> &environment = {});

// The folder itself when its last component is "huggingface" in any case, else its
// "huggingface" subfolder.
QUrl huggingFaceFolder(const QUrl &folder);

// The runtime's variables set in `environment`, in precedence order: values trimmed of
// white space (blank counts as unset), a leading tilde expanded, paths standardized.
QList<StorageAssignment> readConfiguredAssignments(LocalRuntimeID runtime, const QMap<QString, QString> &environment);

// The model-folder variables (name to path) that the location's processes receive.
QMap<QString, QString> processEnvironment(const StorageLocation &location);

// The Hugging Face hub cache that processes with `environment` use.
QUrl hubCacheFolder(const QMap<QString, QString> &environment, const QUrl &homeDirectory);

} // namespace tessary
