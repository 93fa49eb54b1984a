/*
 * Judges what a failure proves about a request and which restored jobs still occupy a cloud place.
 * The two failure tests rethrow the exception to read its type and give false for a null pointer
 * or an unknown type, so doubt counts as a task that may exist.
 */
#include "isDefiniteProviderRefusal.h"

#include "ProviderError.h"
#include "ProviderTransportError.h"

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
    } catch (const ProviderTransportError &transportError) {
        // A client error is an answer; a server error may have come after the task was made.
        const std::optional<ProviderHTTPError> &http = transportError.httpError();
        // 400 and 499 count as refusals, 500 does not; without an HTTP reply nothing is proven.
        return http && http->statusCode() >= 400 && http->statusCode() <= 499;
    } catch (...) {
        return false;
    }
}

bool isUnsentRequestFailure(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError &providerError) {
        // A network failure alone is not enough: unless the request never left, the provider may
        // have it, and sending it again could charge twice.
        return providerError.errorCase() == ProviderError::Case::network && providerError.requestNeverSent();
    } catch (const ProviderTransportError &transportError) {
        return transportError.errorCase() == ProviderTransportError::Case::network && transportError.requestNeverSent();
    } catch (...) {
        return false;
    }
}

bool offersTaskLookUp(ProviderID provider)
{
    return provider == ProviderID::runware;
}

bool holdsCloudPlace(const MediaImageJob &job)
{
    if (job.trackingAbandoned.value_or(false) || !job.model)
        return false;
    // After the last request nextRequest equals the number of task ids, so no current task is left
    // to hold a place.
    if (job.nextRequest < 0 || job.nextRequest >= job.taskIDs.size())
        return false;
    const bool unresolved = job.state == MediaJobState::submitting || job.state == MediaJobState::accepted
                            || job.state == MediaJobState::ambiguous;
    // Stored results count in any state and for any provider, because completeRequest records the
    // job as completed before delivery and releases the place only after clearing them.
    return (unresolved && offersTaskLookUp(job.model->id.providerID())) || !job.results.isEmpty();
}

} // namespace tessary
