#pragma once

#include "RawValueEnum.h"

namespace tessary {

// A cloud provider's consent to receive request data.
enum class ProviderDataSharingAuthorization {
    undecided, // not answered, or answered for another disclosure
    granted,
    denied, // refused, or the provider was switched off
};

template <>
struct RawValueEnum<ProviderDataSharingAuthorization> {
    static constexpr std::array values{
        std::pair{ProviderDataSharingAuthorization::undecided, "undecided"},
        std::pair{ProviderDataSharingAuthorization::granted, "granted"},
        std::pair{ProviderDataSharingAuthorization::denied, "denied"},
    };
};

} // namespace tessary
