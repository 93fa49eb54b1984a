#pragma once

#include "RawValueEnum.h"

#include <array>
#include <utility>

namespace tessary {

// What an inspection found at a folder's path.
enum class StorageDirectoryState {
    checking,     // not inspected yet
    available,    // a folder that can be read, listed and written
    missing,      // nothing at the path
    notDirectory, // something that is not a folder
    notWritable,  // a folder that can be read and listed but not written
    unavailable,  // cannot be read or listed, or not reachable, timed out or refused
};

template <>
struct RawValueEnum<StorageDirectoryState> {
    static constexpr std::array values{
        std::pair{StorageDirectoryState::checking, "checking"},
        std::pair{StorageDirectoryState::available, "available"},
        std::pair{StorageDirectoryState::missing, "missing"},
        std::pair{StorageDirectoryState::notDirectory, "notDirectory"},
        std::pair{StorageDirectoryState::notWritable, "notWritable"},
        std::pair{StorageDirectoryState::unavailable, "unavailable"},
    };
};

} // namespace tessary
