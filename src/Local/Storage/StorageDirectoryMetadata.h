#pragma once

#include "StorageDirectoryState.h"

#include <QtGlobal>

#include <optional>

namespace tessary {

// What an inspection found: the state, whether the folder lists any entry (hidden ones
// count), and the bytes available on its volume. The last two are only known for folders
// that could be listed.
struct StorageDirectoryMetadata {
    StorageDirectoryState state = StorageDirectoryState::checking;
    bool isNonempty = false;
    std::optional<qint64> freeSpaceBytes;

    static StorageDirectoryMetadata checking() { return {StorageDirectoryState::checking, false, std::nullopt}; }
    static StorageDirectoryMetadata unavailable() { return {StorageDirectoryState::unavailable, false, std::nullopt}; }

    bool operator==(const StorageDirectoryMetadata &other) const = default;
};

} // namespace tessary
