#pragma once

#include "RawValueEnum.h"

#include <QHash>

namespace tessary {

// What a provider or model can do. Declared order is the order every per-capability map is
// filled in.
enum class ModelCapability {
    chat,
    tools,
    images,
    vision,
    reasoningSummaries,
    grounding,
    structuredOutput,
};

template <>
struct RawValueEnum<ModelCapability> {
    static constexpr std::array values{
        std::pair{ModelCapability::chat, "chat"},
        std::pair{ModelCapability::tools, "tools"},
        std::pair{ModelCapability::images, "images"},
        std::pair{ModelCapability::vision, "vision"},
        std::pair{ModelCapability::reasoningSummaries, "reasoningSummaries"},
        std::pair{ModelCapability::grounding, "grounding"},
        std::pair{ModelCapability::structuredOutput, "structuredOutput"},
    };
};

inline size_t qHash(ModelCapability capability, size_t seed = 0) noexcept
{
    return ::qHash(int(capability), seed);
}

} // namespace tessary
