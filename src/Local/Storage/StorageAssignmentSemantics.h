#pragma once

#include "RawValueEnum.h"

#include <array>
#include <utility>

namespace tessary {

// How a variable's folder is used: a root under which the runtime lays out its own
// subfolders, or the model cache itself.
enum class StorageAssignmentSemantics {
    root,
    directCache,
};

template <>
struct RawValueEnum<StorageAssignmentSemantics> {
    static constexpr std::array values{
        std::pair{StorageAssignmentSemantics::root, "root"},
        std::pair{StorageAssignmentSemantics::directCache, "directCache"},
    };
};

} // namespace tessary
