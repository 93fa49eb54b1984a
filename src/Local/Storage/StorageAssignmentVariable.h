/*
 * Names the environment variables that place model folders, ties each enumerator to the exact text
 * used as its key in an environment, and sorts them by meaning. The raw value table and
 * semanticsOf are both compile-time data keyed by the same enum, so a new enumerator needs an
 * entry in each of them.
 */
#pragma once

#include "RawValueEnum.h"
#include "StorageAssignmentSemantics.h"

#include <array>
#include <utility>

namespace tessary {

// The environment variables that carry model folders to the runtimes' processes.
enum class StorageAssignmentVariable {
    ollamaModels,
    hfHome,
    hfHubCache,
    tessaryImageModels,
    mfluxCacheDir,
    diffusersCache,
    tessarySpeechModels,
};

template <>
struct RawValueEnum<StorageAssignmentVariable> {
    static constexpr std::array values{
        std::pair{StorageAssignmentVariable::ollamaModels, "OLLAMA_MODELS"},
        std::pair{StorageAssignmentVariable::hfHome, "HF_HOME"},
        std::pair{StorageAssignmentVariable::hfHubCache, "HF_HUB_CACHE"},
        std::pair{StorageAssignmentVariable::tessaryImageModels, "TESSARY_IMAGE_MODELS"},
        std::pair{StorageAssignmentVariable::mfluxCacheDir, "MFLUX_CACHE_DIR"},
        std::pair{StorageAssignmentVariable::diffusersCache, "DIFFUSERS_CACHE"},
        std::pair{StorageAssignmentVariable::tessarySpeechModels, "TESSARY_SPEECH_MODELS"},
    };
};

// Each variable's fixed semantics.
constexpr StorageAssignmentSemantics semanticsOf(StorageAssignmentVariable variable)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when one is added.
    switch (variable) {
    case StorageAssignmentVariable::hfHome:
    case StorageAssignmentVariable::tessaryImageModels:
    case StorageAssignmentVariable::tessarySpeechModels:
        return StorageAssignmentSemantics::root;
    case StorageAssignmentVariable::ollamaModels:
    case StorageAssignmentVariable::hfHubCache:
    case StorageAssignmentVariable::mfluxCacheDir:
    case StorageAssignmentVariable::diffusersCache:
        return StorageAssignmentSemantics::directCache;
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer; it
    // then counts as a direct cache.
    return StorageAssignmentSemantics::directCache;
}

} // namespace tessary
