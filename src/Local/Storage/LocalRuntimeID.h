#pragma once

#include "RawValueEnum.h"

#include <QString>

#include <array>
#include <utility>

namespace tessary {

// The four local runtimes that keep model files, in declared order.
enum class LocalRuntimeID {
    ollama,
    huggingFaceMLX,
    imageDiffusers,
    speech,
};

template <>
struct RawValueEnum<LocalRuntimeID> {
    static constexpr std::array values{
        std::pair{LocalRuntimeID::ollama, "ollama"},
        std::pair{LocalRuntimeID::huggingFaceMLX, "huggingFaceMLX"},
        std::pair{LocalRuntimeID::imageDiffusers, "imageDiffusers"},
        std::pair{LocalRuntimeID::speech, "speech"},
    };
};

// The name that messages and labels use for the runtime.
QString displayName(LocalRuntimeID runtime);

} // namespace tessary
