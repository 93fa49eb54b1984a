#pragma once

#include "StorageDirectoryMetadata.h"

#include <QUrl>

namespace tessary {

// Inspects a model folder. Never fails: every problem is a state.
class LocalStorageFilesystemInspecting {
public:
    virtual ~LocalStorageFilesystemInspecting() = default;
    virtual StorageDirectoryMetadata inspectDirectory(const QUrl &folder) const = 0;

protected:
    LocalStorageFilesystemInspecting() = default;
};

} // namespace tessary
