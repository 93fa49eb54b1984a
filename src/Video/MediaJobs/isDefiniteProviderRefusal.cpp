#include "isDefiniteProviderRefusal.h"

#include "ProviderError.h"

namespace tessary {

bool isDefiniteProviderRefusal(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError &providerError) {
        switch (providerError.errorCase()) {
        case ProviderError::Case::authentication:
        case ProviderError::Case::permission:
        case ProviderError::Case::quota:
        case ProviderError::Case::rateLimit:
        case ProviderError::Case::invalidRequest:
        case ProviderError::Case::contentPolicy:
        case ProviderError::Case::providerMessage:
            return true;
        case ProviderError::Case::unavailable:
        case ProviderError::Case::network:
        case ProviderError::Case::malformedResponse:
        case ProviderError::Case::cancellation:
            return false;
        }
        return false;
    } catch (...) {
        return false;
    }
}

} // namespace tessary
