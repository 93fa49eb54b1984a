/*
 * Lists the release stages and ties each to the text that stands for it, with a hash for Qt
 * containers.
 */
#pragma once

#include "RawValueEnum.h"

#include <QHash>

namespace tessary {

// A model's release stage as its provider states it.
enum class ModelStability {
    stable,
    preview,
    deprecated,
    unknown,
};

template <>
struct RawValueEnum<ModelStability> {
    static constexpr std::array values{
        std::pair{ModelStability::stable, "stable"},
        std::pair{ModelStability::preview, "preview"},
        std::pair{ModelStability::deprecated, "deprecated"},
        std::pair{ModelStability::unknown, "unknown"},
    };
};

inline size_t qHash(ModelStability stability, size_t seed = 0) noexcept
{
    // The global qualifier reaches Qt's integer overload, which the overloads in this namespace
    // would hide.
    return ::qHash(int(stability), seed);
}

} // namespace tessary
