#pragma once

#include "RawValueEnum.h"

#include <QHash>

namespace tessary {

// How much of a local image model's files are on this computer.
enum class LocalImageCacheState {
    ready,
    partial,
    missing,
};

template <>
struct RawValueEnum<LocalImageCacheState> {
    static constexpr std::array values{
        std::pair{LocalImageCacheState::ready, "ready"},
        std::pair{LocalImageCacheState::partial, "partial"},
        std::pair{LocalImageCacheState::missing, "missing"},
    };
};

inline size_t qHash(LocalImageCacheState state, size_t seed = 0) noexcept
{
    return ::qHash(int(state), seed);
}

} // namespace tessary
