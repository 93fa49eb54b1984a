#pragma once

#include "LocalStorageFilesystemInspecting.h"

namespace tessary {

// Inspects a folder in constant time: one stat, at most one directory entry read, one
// volume query. Safe to use from any thread.
class SystemLocalStorageFilesystemInspector final : public LocalStorageFilesystemInspecting {
public:
    StorageDirectoryMetadata inspectDirectory(const QUrl &folder) const override;

    // The same inspection of a path, for callers off the main thread.
    static StorageDirectoryMetadata inspect(const QString &path);
};

} // namespace tessary
