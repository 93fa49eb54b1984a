#pragma once

#include "RawValueEnum.h"

#include <QHash>

namespace tessary {

// Where a model descriptor came from.
enum class CatalogProvenance {
    local,    // described by a local runtime on this computer
    live,     // from the provider's live model list (also a curated entry the list confirmed)
    curated,  // from the built-in catalogue
    fallback, // the built-in catalogue standing in for a live list that was not available
};

template <>
struct RawValueEnum<CatalogProvenance> {
    static constexpr std::array values{
        std::pair{CatalogProvenance::local, "local"},
        std::pair{CatalogProvenance::live, "live"},
        std::pair{CatalogProvenance::curated, "curated"},
        std::pair{CatalogProvenance::fallback, "fallback"},
    };
};

inline size_t qHash(CatalogProvenance provenance, size_t seed = 0) noexcept
{
    return ::qHash(int(provenance), seed);
}

} // namespace tessary
