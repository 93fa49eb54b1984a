#pragma once

#include "RawValueEnum.h"

#include <array>
#include <utility>

namespace tessary {

// Where a runtime's model folder comes from, strongest first.
enum class StorageLocationSource {
    appPreference,        // chosen in the application
    runtimeConfiguration, // one of the runtime's environment variables
    platformDefault,      // the runtime's default under the home folder
};

template <>
struct RawValueEnum<StorageLocationSource> {
    static constexpr std::array values{
        std::pair{StorageLocationSource::appPreference, "appPreference"},
        std::pair{StorageLocationSource::runtimeConfiguration, "runtimeConfiguration"},
        std::pair{StorageLocationSource::platformDefault, "platformDefault"},
    };
};

} // namespace tessary
