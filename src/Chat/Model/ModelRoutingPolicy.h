#pragma once

#include "RawValueEnum.h"

#include <QHash>

namespace tessary {

// Who serves a request for a model.
enum class ModelRoutingPolicy {
    local,            // runs on this computer
    direct,           // the provider's own service
    pinnedUpstream,   // an aggregator forwards it to one fixed upstream provider
    automaticFastest, // an aggregator picks the upstream provider itself
    unknown,
};

template <>
struct RawValueEnum<ModelRoutingPolicy> {
    static constexpr std::array values{
        std::pair{ModelRoutingPolicy::local, "local"},
        std::pair{ModelRoutingPolicy::direct, "direct"},
        std::pair{ModelRoutingPolicy::pinnedUpstream, "pinnedUpstream"},
        std::pair{ModelRoutingPolicy::automaticFastest, "automaticFastest"},
        std::pair{ModelRoutingPolicy::unknown, "unknown"},
    };
};

inline size_t qHash(ModelRoutingPolicy policy, size_t seed = 0) noexcept
{
    return ::qHash(int(policy), seed);
}

} // namespace tessary
